#pragma once
// The shared asynchronous runtime: a few task threads for short computing
// work, and a separate pool for blocking work (the asynchronous commands,
// network requests, files, hashing, archives, images, processes). The
// blocking pool grows whenever all its threads are busy and shrinks when they
// idle, so a job never waits for another one to end: a command stuck on a
// silent server holds no later command back.
//
// Light on purpose: Asio stays out of this header (see runtime_io.h for the
// io_context that network servers run on).
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace qv {

// Runs `task` on a task thread; returns at once.
void spawn_task(std::function<void()> task);

// Runs `work` on the blocking pool, on a thread of its own if none is free;
// returns at once.
void post_blocking(std::function<void()> work);

// Runs `fn` on the blocking pool and returns a future of its result.
template <class F>
auto run_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post_blocking([task] { (*task)(); });
    return fut;
}

// How long end_process() waits for runtime work that is already running.
inline constexpr std::chrono::milliseconds kShutdownGrace{3000};

// Ends the runtime before the process ends: the io_context stops, the tools
// still running are killed (end_running_tools), the two pools finish the
// work they were given (and the blocking work that work gives meanwhile),
// and every thread of the runtime is
// joined, waiting at most `grace`. True when every thread ended in time.
// Call once, at the very end: later work never runs.
bool shutdown_runtime(std::chrono::milliseconds grace);

// The last step of both programs: shuts the runtime down (waiting up to
// kShutdownGrace for running work), flushes the standard streams and ends
// the process with `status` without destroying static objects, which
// threads outside the runtime (the game's watcher and output readers) may
// still use.
[[noreturn]] void end_process(int status);

// The last step of a restart: the same shutdown and flush as end_process,
// then every descriptor above 2 is closed and `program` replaces this image
// with `argv` (null-terminated). When the exec fails the reason goes to
// stderr and the process ends with status 1.
[[noreturn]] void restart_process(const char* program, char* const* argv);

}  // namespace qv
