#pragma once
// What a relay session (host) or a client's visit (guest) shares between its
// supervisor, its reader and writer threads and the page-event listener that
// feeds it: the byte queue from the tunnel, the cancel flag, the ends of the
// reader and the writer, and the game-side socket. One mutex and one
// condition variable cover all of it.
//
// Ending a session: cancel() (or close() of the queue) wakes the supervisor;
// shutdown_socket() ends blocked reads and writes at once; the supervisor
// joins reader and writer before it reports the end, so no byte of an ended
// connection is emitted after its stop event.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "port/shell.h"

namespace qv::relay {

class Link {
public:
    enum class Pop { Chunk, Closed, Cancelled };

    // From the page-event listener; never blocks. False when the queue is closed.
    bool push(std::string chunk);
    // Waits for a chunk (or the queue's close, or a cancel).
    Pop pop(std::string& out);
    // Takes a chunk only when one is queued now.
    bool try_pop(std::string& out);

    void close();   // no more chunks; the writer ends once the queue is drained
    void cancel();  // wakes every wait and shuts the socket down
    bool cancelled();

    // The game-side socket; shut down on cancel. -1 when none.
    void set_socket(int fd);
    void shutdown_socket();

    void mark_reader_done();
    void mark_writer_done();
    // Waits until cancelled, or the reader or the writer has ended; which one.
    enum class End { Cancelled, Reader, Writer };
    End wait_end();

    // Set by the supervisor once it has fully finished (cleanup included).
    void mark_finished();
    void wait_finished();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closed_ = false;
    bool cancelled_ = false;
    bool reader_done_ = false;
    bool writer_done_ = false;
    bool finished_ = false;
    int fd_ = -1;
};

// Decodes a tunnel payload and queues its chunk; `prefix` names the relay in
// the log lines ("[Host TCP Proxy]"), `event` the page event.
void forward_tunnel_bytes(Link& link, const std::string& payload_json, std::string_view prefix,
                          std::string_view event);

// Writes all of `data` to `fd`; the error text, or none.
std::optional<std::string> write_all(int fd, std::string_view data);

// Reads from `fd` until end of stream or an error, calling `on_chunk` with
// each read (and its 1-based number); logs the end as `prefix` says.
void read_loop(int fd, std::string_view prefix, std::string_view eof_line,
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

std::string socket_error_text(int err);

}  // namespace qv::relay
