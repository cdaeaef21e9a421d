#include "runtime/log_lines.h"

#include <array>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace qv {

namespace {

constexpr size_t kStreams = 3;  // cout, cerr, clog
constexpr size_t kMostHeld = 64 << 10;

// The buffers the standard streams had: they write through C stdio, whose
// every write is whole with respect to the others.
std::array<std::streambuf*, kStreams> g_next{};

// This thread's unfinished lines, one per stream; handed on when the thread
// ends.
struct Pending {
    std::array<std::string, kStreams> text;
    ~Pending();
};
thread_local bool t_pending_gone = false;

Pending::~Pending() {
    for (size_t i = 0; i < kStreams; ++i)
        if (!text[i].empty() && g_next[i]) g_next[i]->sputn(text[i].data(), static_cast<std::streamsize>(text[i].size()));
    t_pending_gone = true;
}

std::string* pending_text(size_t slot) {
    if (t_pending_gone) return nullptr;  // the thread's own teardown logs
    thread_local Pending pending;
    return &pending.text[slot];
}

class WholeLines final : public std::streambuf {
public:
    explicit WholeLines(size_t slot) : slot_(slot) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streambuf* next = g_next[slot_];
        std::string* text = pending_text(slot_);
        if (!text) return next->sputn(s, n);
        text->append(s, static_cast<size_t>(n));
        // Every whole line so far in one write; a part line waits for its end.
        const size_t last = text->rfind('\n');
        const size_t end = text->size() >= kMostHeld ? text->size() : last == std::string::npos ? 0 : last + 1;
        if (end == 0) return n;
        const auto written = next->sputn(text->data(), static_cast<std::streamsize>(end));
        text->erase(0, end);
        return written == static_cast<std::streamsize>(end) ? n : 0;
    }

    // A flush (std::endl, or every write to std::cerr) hands on nothing of a
    // part line; it flushes what was handed on.
    int sync() override { return g_next[slot_]->pubsync(); }

private:
    size_t slot_;
};

}  // namespace

void write_whole_log_lines() {
    static std::once_flag once;
    std::call_once(once, [] {
        static WholeLines out(0), err(1), log(2);
        std::ostream* streams[kStreams] = {&std::cout, &std::cerr, &std::clog};
        WholeLines* bufs[kStreams] = {&out, &err, &log};
        for (size_t i = 0; i < kStreams; ++i) {
            streams[i]->flush();
            g_next[i] = streams[i]->rdbuf(bufs[i]);
        }
    });
}

}  // namespace qv
