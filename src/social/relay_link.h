#pragma once
// What a relay session (host) or a client's visit (guest) shares between its
// supervisor, its reader and writer threads and the page-event listener that
// feeds it: the byte queue from the tunnel, the cancel flag, the ends of the
// reader and the writer, and the game-side socket. One mutex and one
// condition variable cover all of it.
//
// The queue is bounded: the page cannot be told to slow down, so a game that
// stops reading would otherwise make it grow without end. It counts what its
// chunks cost in memory (their bytes plus what holding each chunk costs), so
// a flood of tiny chunks is bounded as well as a few large ones. At
// `full_bytes` the queue counts as full; it may absorb a burst up to
// `max_bytes`, but a chunk that would take it beyond, or a queue that stays
// full for longer than `grace`, ends the session (End::Overflow); the queue
// is emptied then and further chunks are dropped. A large backlog that
// drains gives its memory back.
//
// Ending a session: cancel() (or close() of the queue) wakes the supervisor;
// shutdown_socket() ends blocked reads and writes at once; the supervisor
// joins reader and writer before it reports the end, so no byte of an ended
// connection is emitted after its stop event.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "port/shell.h"

namespace qv::relay {

struct QueueLimits {
    size_t full_bytes = 8u << 20;
    size_t max_bytes = 16u << 20;
    std::chrono::milliseconds grace{5000};
};

// The reasons a session ends with when the game does not take the tunnel's
// bytes (its queue overflowed), or the page does not take the game's (the
// shell's events stayed backed up).
inline constexpr std::string_view kBacklogFullReason = "tunnel_backlog_full";
inline constexpr std::string_view kPageBacklogReason = "page_backlog_full";

class Link {
public:
    explicit Link(QueueLimits limits = {}) : limits_(limits) {}

    enum class Pop { Chunk, Closed, Cancelled };
    // Queued; refused as the queue is closed; refused as it overflowed just
    // now; dropped as it overflowed before.
    enum class Push { Queued, Closed, Overflow, Dropped };

    // From the page-event listener; never blocks.
    Push push(std::string chunk);
    // What the queued chunks cost in memory (see chunk_cost).
    size_t queued_bytes();
    const QueueLimits& limits() const { return limits_; }
    // Waits for a chunk (or the queue's close, or a cancel).
    Pop pop(std::string& out);
    // Takes a chunk only when one is queued now.
    bool try_pop(std::string& out);

    void close();   // no more chunks; the writer ends once the queue is drained
    void cancel();  // wakes every wait and shuts the socket down
    bool cancelled();
    // Cancelled, closed or ended for a backlog: the reader has no more to do.
    bool ending();

    // The game-side socket; shut down on cancel. -1 when none.
    void set_socket(int fd);
    void shutdown_socket();

    void mark_reader_done();
    void mark_writer_done();
    // Waits until cancelled, the reader or the writer has ended, the queue
    // overflowed (or stayed full too long), or the page fell too far behind;
    // which one.
    enum class End { Cancelled, Reader, Writer, Overflow, PageBacklog };
    End wait_end();
    void end_page_backlog();

    // Set by the supervisor once it has fully finished (cleanup included).
    void mark_finished();
    void wait_finished();

private:
    void overflow_locked();
    void note_level_locked();
    // Takes the front chunk; true when a large backlog has just drained and
    // its memory should be given back.
    bool take_front_locked(std::string& out);

    const QueueLimits limits_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    size_t bytes_ = 0;       // the chunks' cost
    size_t peak_bytes_ = 0;  // the most since the queue was last empty
    std::optional<std::chrono::steady_clock::time_point> full_since_;
    bool overflowed_ = false;
    bool page_backlog_ = false;
    bool closed_ = false;
    bool cancelled_ = false;
    bool reader_done_ = false;
    bool writer_done_ = false;
    bool finished_ = false;
    int fd_ = -1;
};

// What a queued chunk costs: its string object in the queue, the allocator's
// header and its buffer.
size_t chunk_cost(const std::string& chunk);

// The page's hold on a relay's reads of the game: while the friend's side of
// the tunnel takes nothing, the page pauses them, so the game's own sends
// slow down instead of piling up in the page. One per relay, kept across its
// sessions until the page resumes or the relay starts or stops.
class ReadPause {
public:
    void set(bool paused);
    // Before each read: waits while paused. False once `link` is ending.
    bool wait(Link& link);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool paused_ = false;
};

// Decodes a tunnel payload and queues its chunk; `prefix` names the relay in
// the log lines ("[Host TCP Proxy]"), `event` the page event. Relays create
// their links with relay_queue_limits().
void forward_tunnel_bytes(Link& link, const std::string& payload_json, std::string_view prefix,
                          std::string_view event);

// Writes all of `data` to `fd`; the error text, or none.
std::optional<std::string> write_all(int fd, std::string_view data);

// Before each read of the game's socket: waits while the page has
// `full_bytes` or more of events not yet taken. False when the link is
// cancelled, or when that lasts longer than `grace`; the link then ends with
// End::PageBacklog.
bool wait_for_page(Shell& shell, Link& link, std::string_view prefix);

// Reads from `fd` until end of stream, an error or `may_read` says no,
// calling `on_chunk` with each read (and its 1-based number); logs the end as
// `prefix` says.
void read_loop(int fd, std::string_view prefix, std::string_view eof_line, const std::function<bool()>& may_read,
               const std::function<void(std::string_view chunk, uint64_t n)>& on_chunk);

// Writes queued chunks to `fd` until the queue is closed and drained, a
// cancel, or a write error; then shuts `fd` down for sending.
void write_loop(Link& link, int fd, std::string_view prefix);

void set_no_delay(int fd, std::string_view prefix);

// Runs `supervisor` on a detached thread of its own. The error text when the
// system gives no thread; `supervisor` never runs then.
std::optional<std::string> start_supervisor(std::function<void()> supervisor);
// Tests: the next start_supervisor fails as on a system out of threads.
void fail_next_supervisor_start_for_test();

// The cancel and task slot of one relay: the running supervisor's state, if
// any. A start puts its own in (and cancels the one it replaces), a stop takes
// it out, and a supervisor that failed to start or has ended clears it only
// while it is still its own.
template <class S>
class SupervisorSlot {
public:
    // Returns the previous one.
    std::shared_ptr<S> replace(std::shared_ptr<S> next) {
        std::lock_guard lock(m_);
        return std::exchange(current_, std::move(next));
    }
    std::shared_ptr<S> take() {
        std::lock_guard lock(m_);
        return std::move(current_);
    }
    // Empties the slot when it holds one for which `pred` is true.
    template <class Pred>
    void clear_when(Pred pred) {
        std::lock_guard lock(m_);
        if (current_ && pred(*current_)) current_.reset();
    }
    void clear_if(const S* s) {
        clear_when([s](const S& held) { return &held == s; });
    }

private:
    std::mutex m_;
    std::shared_ptr<S> current_;
};

std::string socket_error_text(int err);

// The limits of the relays' queues (tests may shrink them).
QueueLimits relay_queue_limits();
void set_relay_queue_limits_for_test(const QueueLimits& limits);

}  // namespace qv::relay
