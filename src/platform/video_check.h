#pragma once
// What opening a video costs, measured rather than estimated.
//
// A container states its own counts (tracks, samples, fragments, index
// references, attachments, streams of its own kind), and what a demuxer and
// the stream probing after it build from them depends on every kind of box
// or element the demuxer reads and on FFmpeg's version: a few hundred bytes
// can make it take gigabytes, and no estimate made from outside holds for
// every container. So the first time a video is to be opened, a child
// (kVideoCheckProgram, beside the program, found as the decoder's module is)
// opens it exactly as the window's decoder does (the same module, demuxer
// and options, its first frames decoded and a seek back to the start) with
// at most kVideoCheckMemory held: the child counts the bytes it has
// allocated and not freed, and an allocation past that fails there as one
// the system refused would. What it reserves but does not use (each
// thread's malloc arena and stack) is left to a generous backstop,
// kVideoCheckAddressSpace of data (RLIMIT_DATA). A file it cannot open
// within that is refused, as is one the decoder itself refuses. The verdict
// of a file that plays carries the largest picture the child decoded: the
// window's decoder holds the file to it, so a stream whose pictures grow
// after the frames the child saw ends with the refusal's text rather than
// costing the window what was never measured.
//
// The verdict is kept: in this process, and in kVideoCheckStore under the
// local data folder for the next start and the other programs, keyed by the
// file's device, inode, size and modification and change times (bytes in
// memory by their SHA-256), so the child runs once per file and again only
// for a changed one. A check that could not finish (no child program, a
// time-out, a child ended from outside by SIGKILL or another ending signal,
// as the system's out-of-memory killer or a person does) is not kept.
//
// The window's decoder and the ffmpeg runs of an import (accent, poster,
// proxy) all ask here before any demuxer of theirs reads the file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/video_index.h"

namespace qv {

// Ordinary 4K recordings hold up to 210 MB while they are checked (H.264
// High with B-frames at 60 frames a second, HEVC, AV1), 10-bit HEVC about
// 350 MB.
inline constexpr uint64_t kVideoCheckMemory = uint64_t{512} << 20;
inline constexpr uint64_t kVideoCheckAddressSpace = uint64_t{1} << 30;
inline constexpr std::chrono::seconds kVideoCheckTimeout{60};
inline constexpr const char* kVideoCheckProgram = "quorvane-video-check";
inline constexpr const char* kVideoCheckStore = "video-checks";
// Verdicts kept in the store; the oldest go first.
inline constexpr size_t kVideoChecksKept = 512;

// The refusal of a file that cannot be opened within the bound.
inline std::string video_check_refusal() {
    return "Invalid video: it cannot be opened within " + std::to_string(kVideoCheckMemory >> 20) + " MB";
}

// A file that opens within the bound: its container, and the largest
// picture the child decoded (width times height, and each side).
struct CheckedVideo {
    VideoContainer container;
    int64_t width = 0, height = 0;
    int64_t pixels() const { return width * height; }
};

// The container to open the input as and its picture, when it opens within the bound; else
// the reason: "Invalid video: ...", or "Video decoding is unavailable: ..."
// when the check could not be made.
std::expected<CheckedVideo, std::string> checked_video_open(const VideoBytes& in);

// The largest picture ffmpeg makes a playable copy (and a poster and an
// accent frame) of: the largest the top levels of H.264, HEVC, VP9 and AV1
// allow (8192 x 4352), so every recording a device makes to its codec's
// rules. The costliest of them, 8K at 10 bits 4:2:2, is decoded within the
// tools' memory limits for such a picture (media/ffmpeg.h); twice that area
// (8192 x 8192) is not in every form.
inline constexpr int64_t kMaxCopyPixels = 35'651'584;

// Why a video is refused, and whether that holds: a verdict on the file
// holds until the file changes, while a check that could not be made (no
// child program, a time-out, a child ended from outside, a file that could
// not be opened) may succeed when tried again.
struct VideoRefusal {
    std::string text;
    bool lasting = true;
};

// For the ffmpeg runs that make a file's accent, poster and playable copy,
// each in a process of its own under its own limits: as checked_video_open,
// but a file whose only fault is a picture too large for the window passes
// when its picture is within kMaxCopyPixels (and the decoder's side limit);
// `pixels` is then that picture. A larger one is refused with a text that
// names its size and the largest accepted.
std::expected<CheckedVideo, VideoRefusal> checked_video_for_copy(const VideoBytes& in);

// The child's side: opens its standard input as the decoder does, prints
// "plays <width>x<height>" (its largest picture) or "refused <reason>", and
// returns the exit code. A file during whose check an allocation failed
// (note_allocation) is refused: FFmpeg leaves out what it could not
// allocate and goes on, and the window, which has no limit, would allocate
// it.
int run_video_check();
// `p` as an allocation of `size` bytes gave it; a null one for a size above
// zero is noted as failed.
void* note_allocation(void* p, size_t size) noexcept;
// The child's count of the bytes it holds: `bytes` more, false when that
// takes them past kVideoCheckMemory (counted all the same); `bytes` fewer.
bool note_held(size_t bytes) noexcept;
void note_released(size_t bytes) noexcept;

// How many checking children this process started (a kept verdict starts none).
size_t video_checks_started();

}  // namespace qv
