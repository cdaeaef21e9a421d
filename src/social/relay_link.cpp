/*
 * Moves bytes between an event-driven page and a TCP socket, and settles why a session ended.
 * Payloads are parsed and pushed onto a bounded queue, which write_loop drains into the socket,
 * while read_loop hands received bytes to a callback. Queue, socket number and end flags share the
 * link's mutex and condition variable; wait_end sleeps on them and picks one reason. The end flags
 * are never cleared here, so a link serves one session. The socket is shut down here but never
 * closed.
 */
#include "social/relay_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <system_error>

#include "platform/os_error.h"
#include "records/social.h"

namespace qv::relay {

namespace {
// A backlog at least this large that drains hands its memory back to the
// system (trimming the allocator costs too much to do after every chunk).
constexpr size_t kReleaseAfterBytes = 1u << 20;

void release_memory() { ::malloc_trim(0); }
}  // namespace

// Counts bookkeeping as well as capacity, so a flood of tiny chunks still fills the queue. Where a
// std::string takes 32 bytes, a capacity of 1000 costs 32 + 16 + 1000 = 1048.
size_t chunk_cost(const std::string& chunk) {
    constexpr size_t kAllocatorHeader = 16;
    return sizeof(std::string) + kAllocatorHeader + chunk.capacity();
}

// Only the push that trips the limit returns Overflow; later ones get Dropped, even on a closed
// link, so the caller can report it once.
Link::Push Link::push(std::string chunk) {
    const size_t cost = chunk_cost(chunk);
    bool overflow = false;
    bool release = false;
    {
        std::lock_guard lock(mutex_);
        if (overflowed_) return Push::Dropped;
        if (closed_ || cancelled_) return Push::Closed;
        // An empty queue takes a chunk of whatever size, or an oversized one could never pass.
        // With a limit of 1000 and 900 queued, a cost of 200 overflows.
        if (bytes_ + cost > limits_.max_bytes && !queue_.empty()) {
            overflow = true;
            // Read before overflow_locked, which zeroes the peak.
            release = peak_bytes_ >= kReleaseAfterBytes;
            overflow_locked();
        } else {
            bytes_ += cost;
            peak_bytes_ = std::max(peak_bytes_, bytes_);
            queue_.push_back(std::move(chunk));
            note_level_locked();
        }
    }
    // Wakes wait_end as well as pop: it may be in its untimed wait and must start timing once the
    // queue is full.
    cv_.notify_all();
    if (release) release_memory();
    return overflow ? Push::Overflow : Push::Queued;
}

size_t Link::queued_bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

// The caller holds the mutex. The backlog is thrown away unsent, and the swap also frees the
// deque's own blocks.
void Link::overflow_locked() {
    overflowed_ = true;
    std::deque<std::string>().swap(queue_);
    bytes_ = 0;
    peak_bytes_ = 0;
    full_since_.reset();
}

// Keeps the start of an unbroken full spell, so more pushes don't extend the grace. With a mark of
// 100, levels 120 then 150 keep the first time; 90 clears it.
void Link::note_level_locked() {
    if (bytes_ < limits_.full_bytes) full_since_.reset();
    else if (!full_since_) full_since_ = std::chrono::steady_clock::now();
}

// Needs the mutex and a non-empty queue. True asks the caller to trim the allocator after
// unlocking, so that slow work doesn't hold up a push.
bool Link::take_front_locked(std::string& out) {
    out = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= chunk_cost(out);
    note_level_locked();
    if (!queue_.empty()) return false;
    const bool release = peak_bytes_ >= kReleaseAfterBytes;
    peak_bytes_ = 0;
    // The deque keeps the index of every block it once had.
    if (release) std::deque<std::string>().swap(queue_);
    return release;
}

// Blocks until there is a chunk or an end. After close() the queued chunks still come out before
// Closed; cancelling or overflow wins over them.
Link::Pop Link::pop(std::string& out) {
    bool release = false;
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return cancelled_ || !queue_.empty() || closed_ || overflowed_; });
        if (cancelled_ || overflowed_) return Pop::Cancelled;
        if (queue_.empty()) return Pop::Closed;
        release = take_front_locked(out);
    }
    if (release) release_memory();
    return Pop::Chunk;
}

bool Link::try_pop(std::string& out) {
    bool release = false;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || overflowed_ || queue_.empty()) return false;
        release = take_front_locked(out);
    }
    if (release) release_memory();
    return true;
}

void Link::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

// The condition variable can't wake a thread blocked in recv or send, so the socket is shut down
// too.
void Link::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    cv_.notify_all();
}

bool Link::cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Wider than cancelled(): a closed, overflowed or page-backlogged link also counts, but a finished
// reader or writer doesn't.
bool Link::ending() {
    std::lock_guard lock(mutex_);
    return cancelled_ || closed_ || overflowed_ || page_backlog_;
}

void ReadPause::set(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    cv_.notify_all();
}

// Holds the pause's mutex while ending() takes the link's, so code holding the link's mutex must
// not call into the pause.
bool ReadPause::wait(Link& link) {
    std::unique_lock lock(mutex_);
    // A session's end does not know this pause: look at the link now and then.
    while (paused_) {
        if (link.ending()) return false;
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return !link.ending();
}

// A cancel that came before the socket existed takes effect here. A negative number detaches the
// socket; do that before closing it, or a later cancel could hit a reused descriptor.
void Link::set_socket(int fd) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    if (cancelled_ && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Link::shutdown_socket() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Link::mark_reader_done() {
    {
        std::lock_guard lock(mutex_);
        reader_done_ = true;
    }
    cv_.notify_all();
}

void Link::mark_writer_done() {
    {
        std::lock_guard lock(mutex_);
        writer_done_ = true;
    }
    cv_.notify_all();
}

// Blocks until the session ends, and itself turns a queue that stays full for the whole grace into
// an overflow.
Link::End Link::wait_end() {
    std::unique_lock lock(mutex_);
    auto ended = [&] { return cancelled_ || reader_done_ || writer_done_ || overflowed_ || page_backlog_; };
    while (!ended()) {
        if (!full_since_) {
            cv_.wait(lock);
            continue;
        }
        // Full: the game has that long to catch up.
        const auto deadline = *full_since_ + limits_.grace;
        if (cv_.wait_until(lock, deadline, ended)) break;
        // The queue may have drained and refilled during the wait, so the current mark is checked
        // again. With a grace of 10 s, full at 0, drained at 4 and full at 6, the wake at 10 waits
        // on until 16.
        if (full_since_ && std::chrono::steady_clock::now() >= *full_since_ + limits_.grace) {
            const bool release = peak_bytes_ >= kReleaseAfterBytes;
            overflow_locked();
            if (release) {
                lock.unlock();
                release_memory();
                lock.lock();
            }
        }
    }
    // Several flags may be set by now; this order decides, and a reader's end hides a writer's.
    if (cancelled_) return End::Cancelled;
    if (overflowed_) return End::Overflow;
    if (page_backlog_) return End::PageBacklog;
    return reader_done_ ? End::Reader : End::Writer;
}

void Link::end_page_backlog() {
    {
        std::lock_guard lock(mutex_);
        page_backlog_ = true;
    }
    cv_.notify_all();
}

// The deadline is fixed on entry: a page that takes bytes but stays at or above the mark still
// runs out of time. False means stop reading.
bool wait_for_page(Shell& shell, Link& link, std::string_view prefix) {
    if (shell.pending_event_bytes() < link.limits().full_bytes) return true;
    // Not reading is the back-pressure: the game's sends slow down.
    const auto deadline = std::chrono::steady_clock::now() + link.limits().grace;
    while (shell.pending_event_bytes() >= link.limits().full_bytes) {
        if (link.cancelled()) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::cerr << prefix << " The page is not taking the game's bytes; ending the connection" << std::endl;
            link.end_page_backlog();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Link::mark_finished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    cv_.notify_all();
}

// Cancelling doesn't end this wait; only mark_finished does.
void Link::wait_finished() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_; });
}

void forward_tunnel_bytes(Link& link, const std::string& payload_json, std::string_view prefix,
                          std::string_view event) {
    auto chunk = parse_tunnel_bytes_payload_json(payload_json);
    if (!chunk) {
        std::cerr << prefix << " Invalid " << event << " payload: " << chunk.error() << std::endl;
        return;
    }
    // An empty chunk has nothing to send but would still be charged to the queue.
    if (chunk->empty()) return;
    switch (link.push(std::move(*chunk))) {
        case Link::Push::Queued:
        case Link::Push::Dropped: break;
        case Link::Push::Closed: std::cerr << prefix << " write channel closed: channel closed" << std::endl; break;
        case Link::Push::Overflow:
            std::cerr << prefix << " The game is not taking the tunnel's bytes; the backlog is over "
                      << link.limits().max_bytes << " bytes — ending the connection" << std::endl;
            break;
    }
}

std::string socket_error_text(int err) { return os_error_text(err); }

namespace {
std::atomic<bool> g_fail_next_supervisor{false};
std::mutex g_limits_mutex;
QueueLimits g_limits;
}  // namespace

QueueLimits relay_queue_limits() {
    std::lock_guard lock(g_limits_mutex);
    return g_limits;
}

void set_relay_queue_limits_for_test(const QueueLimits& limits) {
    std::lock_guard lock(g_limits_mutex);
    g_limits = limits;
}

// Returns the error text, or nothing once started. The thread is detached, so the supervisor must
// keep alive whatever it uses.
std::optional<std::string> start_supervisor(std::function<void()> supervisor) {
    try {
        // The exchange clears the flag, so just one start fails.
        if (g_fail_next_supervisor.exchange(false))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(std::move(supervisor)).detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return os_error_text(e.code());
    }
}

void fail_next_supervisor_start_for_test() { g_fail_next_supervisor = true; }

// Continues after partial sends: if 60 of 100 bytes go out, the last 40 are sent next.
// MSG_NOSIGNAL makes a gone peer an error instead of a process-ending SIGPIPE.
std::optional<std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return socket_error_text(errno);
        if (n == 0) return std::string("failed to write whole buffer");
        data.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
}

// may_read runs before each recv, so while it blocks, bytes pile up in the kernel and TCP slows
// the peer. The view given to on_chunk is valid only during the call, since the buffer is reused;
// n starts at 1.
void read_loop(int fd, std::string_view prefix, std::string_view eof_line, const std::function<bool()>& may_read,
               const std::function<void(std::string_view chunk, uint64_t n)>& on_chunk) {
    std::string buf(65536, '\0');
    uint64_t n = 0;
    for (;;) {
        if (!may_read()) return;
        ssize_t k = ::recv(fd, buf.data(), buf.size(), 0);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            std::cerr << prefix << " Read error: " << socket_error_text(errno) << std::endl;
            return;
        }
        if (k == 0) {
            std::cout << prefix << " " << eof_line << std::endl;
            return;
        }
        on_chunk(std::string_view(buf.data(), static_cast<size_t>(k)), ++n);
    }
}

// Runs until the queue is closed and drained, the link is cancelled or overflowed, or a write
// fails. Shutting down only the sending side then gives the peer its end of stream while reading
// can go on.
void write_loop(Link& link, int fd, std::string_view prefix) {
    std::string chunk;
    while (link.pop(chunk) == Link::Pop::Chunk) {
        if (auto err = write_all(fd, chunk)) {
            std::cerr << prefix << " Write error: " << *err << std::endl;
            break;
        }
    }
    ::shutdown(fd, SHUT_WR);
}

// Small writes go out without waiting to be merged; failure is only logged, as the connection
// works without it.
void set_no_delay(int fd, std::string_view prefix) {
    int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        std::cerr << prefix << " set_nodelay failed: " << socket_error_text(errno) << std::endl;
}

}  // namespace qv::relay
