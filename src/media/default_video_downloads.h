#pragma once
// The default-video download task: one run fetches the backend's video
// manifest (3 attempts, 350 ms and 700 ms apart), stores it as the manifest
// cache and says so ("default-videos:manifest-updated"), then downloads the
// missing videos one at a time in the catalogue's order, reporting each start,
// success and failure as "default-videos:progress" (a failure with its text).
//
// A video streams into "{name}.part" beside its target. A part file left by
// an interrupted run is resumed with "Range: bytes={size}-"; a 206 reply is
// appended only when its Content-Range starts exactly there, a 200 reply
// replaces the part file, a 416 reply starts over. The finished part file must
// be as long as the reply announced before it is renamed over the target, so
// the target never holds a partial video.
//
// At most one run exists at a time (an atomic running flag); the front end's
// priority request moves a missing video to the front of the next download.
#include <string>
#include <string_view>

namespace qv {

class Shell;

inline constexpr std::string_view kManifestUpdatedEvent = "default-videos:manifest-updated";

// Starts a run as a detached task unless one is running; true when started.
// `shell` must outlive the run.
bool start_default_video_task(Shell& shell);
bool default_video_task_running();

// One run, on the calling thread (the task body).
void sync_default_videos(Shell& shell);

// The command: a trimmed, plain, supported name without a local copy becomes
// the priority request and the task is started; anything else does nothing.
void prioritize_default_video_download(Shell& shell, std::string_view filename);

}  // namespace qv
