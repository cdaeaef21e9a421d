/*
 * Brings missing default videos onto disk one at a time and reports each step to the front end.
 * run_once asks for a fresh queue before each file, so a priority request that arrives during a
 * run counts at the next pick. download_one has transfer stream the file into its part file,
 * checks the length and renames it over the target. Names that fail are remembered until the run
 * ends, which is what lets the loop finish. The running flag is claimed and released around the
 * background task only, so a direct call to sync_default_videos neither checks nor sets it.
 */
#include "media/default_video_downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <map>
#include <thread>

#include "runtime/runtime.h"
#include "port/shell.h"
#include "auth/auth_text.h"
#include "media/default_videos.h"
#include "net/download.h"
#include "net/http_client.h"
#include "platform/os_error.h"
#include "platform/store_file.h"
#include "platform/unicode.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr int kManifestAttempts = 3;
constexpr std::chrono::milliseconds kManifestRetryStep{350};
constexpr std::chrono::seconds kManifestTimeout{20};

std::atomic<bool>& running_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::optional<uint64_t> file_length(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return size;
}

// The whole text must be digits. from_chars stops at the first odd character without an error, so
// the end pointer is compared too: "12a", "-5", an empty text and a number past 64 bits give none.
std::optional<uint64_t> parse_u64(std::string_view s) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// "bytes S-E/T" (T may be "*"): the first byte and the total when known.
struct ContentRange {
    uint64_t first = 0;
    std::optional<uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view v) {
    v = trim(v);
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    size_t dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
    auto first = parse_u64(v.substr(0, dash));
    auto last = parse_u64(v.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange r{*first, std::nullopt};
    std::string_view total = v.substr(slash + 1);
    if (total != "*") {
        r.total = parse_u64(total);
        if (!r.total || *last >= *r.total) return std::nullopt;
    }
    return r;
}

// Appends to or replaces the part file as the reply's status decides.
class PartWriter {
public:
    ~PartWriter() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::expected<void, std::string> open(const fs::path& p, bool truncate) {
        fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND), 0644);
        if (fd_ < 0) return std::unexpected(os_error_text(errno));
        return {};
    }
    std::expected<void, std::string> write(std::string_view chunk) {
        // One write may take only part of the chunk, so the rest is offered again. A zero return
        // becomes EIO, or the loop could spin.
        while (!chunk.empty()) {
            ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(os_error_text(n < 0 ? errno : EIO));
            chunk.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }
    // Flushes to disk before the caller may rename the file. With no file open, as after a refused
    // head, it succeeds. errno is saved at once because close may overwrite it, and a close error
    // counts only when fsync succeeded.
    std::expected<void, std::string> finish() {
        if (fd_ < 0) return {};
        int rc = ::fsync(fd_);
        int e = errno;
        if (::close(fd_) != 0 && rc == 0) {
            rc = -1;
            e = errno;
        }
        fd_ = -1;
        if (rc != 0) return std::unexpected(os_error_text(e));
        return {};
    }

private:
    int fd_ = -1;
};

struct Transfer {
    std::string url;
    fs::path part;
    uint64_t offset = 0;
};

// One request into the part file. Gives the length the finished part file
// must have, when the reply told it.
std::expected<std::optional<uint64_t>, std::string> transfer(const Transfer& t, bool may_restart) {
    http::Request req;
    req.url = t.url;
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout);
    if (t.offset > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(t.offset) + "-");

    PartWriter writer;
    // Set by the handlers when they stop the transfer themselves; this reason is reported ahead of
    // the client's own error.
    std::optional<std::string> refused;
    std::optional<uint64_t> expected_total;
    bool restart = false, got_head = false;

    http::StreamHandlers handlers;
    handlers.on_head = [&](const http::Response& head) -> bool {
        got_head = true;
        bool truncate = false;
        if (head.status == 206) {
            auto range = parse_content_range(head.header("Content-Range").value_or(""));
            if (!range || range->first != t.offset) {
                refused = "Refused a partial reply for " + t.url + ": Content-Range \"" +
                          head.header("Content-Range").value_or("") + "\" does not continue at byte " +
                          std::to_string(t.offset);
                return false;
            }
            expected_total = range->total;
            // With a total of "*" the length is worked out: offset 1000 plus a body of 500 bytes
            // gives 1500.
            if (!expected_total && head.content_length()) expected_total = t.offset + *head.content_length();
        } else if (head.status == 416 && may_restart) {
            restart = true;
            return false;
        } else if (head.ok()) {
            // A plain 200 to a ranged request: the server sent the whole file.
            truncate = head.status == 200 && t.offset > 0;
            // A 200 to a ranged request counts from zero because the old part is truncated: with
            // offset 1000 and a body of 3000 bytes the total is 3000, not 4000.
            uint64_t base = truncate ? 0 : t.offset;
            if (head.content_length()) expected_total = base + *head.content_length();
        } else {
            refused = "HTTP " + http_status_phrase(head.status) + " for " + t.url;
            return false;
        }
        if (auto r = writer.open(t.part, truncate); !r) {
            refused = r.error();
            return false;
        }
        return true;
    };
    handlers.on_data = [&](std::string_view chunk) -> bool {
        if (auto r = writer.write(chunk); !r) {
            refused = r.error();
            return false;
        }
        return true;
    };
    auto res = http::send_streaming(req, handlers);
    auto finished = writer.finish();
    // A 416 means the range cannot be satisfied, so the part file is removed and the request
    // repeated from byte 0. Passing false makes a second 416 an ordinary HTTP error, so this
    // recurses at most once.
    if (restart) {
        std::error_code ec;
        fs::remove(t.part, ec);
        return transfer(Transfer{t.url, t.part, 0}, false);
    }
    if (refused) return std::unexpected(*refused);
    if (!res) return std::unexpected(got_head ? res.error() : "Network error: " + res.error());
    if (!finished) return std::unexpected(finished.error());
    return expected_total;
}

std::expected<uint64_t, std::string> download_one(Shell& shell, const std::string& name, const std::string& url) {
    if (auto r = create_dirs(default_videos_dir()); !r) return std::unexpected(r.error());
    fs::path part = default_video_part_path(name);
    fs::path target = default_video_file_path(name);
    uint64_t offset = file_length(part).value_or(0);
    set_download_state_entry(name, {DownloadStatus::Downloading, offset, std::nullopt});
    emit_default_video_progress(shell, name, DownloadStatus::Downloading, offset, std::nullopt);

    auto total = transfer(Transfer{url, part, offset}, true);
    if (!total) return std::unexpected(total.error());
    auto length = file_length(part);
    if (!length || *length == 0) return std::unexpected(std::string("Downloaded file is empty"));
    // Appending cannot mend a part that is too long, so it is removed; a short one stays to be
    // resumed by a later run. With 1500 bytes expected, 1600 deletes the part and 1400 keeps it.
    if (*total && *length != **total) {
        if (*length > **total) {
            std::error_code ec;
            fs::remove(part, ec);
        }
        return std::unexpected("Downloaded file has " + std::to_string(*length) + " bytes, expected " +
                               std::to_string(**total));
    }
    // Both paths lie in the same folder, so the rename replaces the target in one step. Complete
    // is recorded only after it succeeds.
    if (::rename(part.c_str(), target.c_str()) != 0) return std::unexpected(os_error_text(errno));
    (void)allow_asset_path(shell, target);
    set_download_state_entry(name, {DownloadStatus::Complete, *length, *length});
    emit_default_video_progress(shell, name, DownloadStatus::Complete, *length, *length);
    return *length;
}

// The manifest phase: true when a manifest was fetched and cached.
bool fetch_manifest() {
    for (int attempt = 0; attempt < kManifestAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kManifestRetryStep * attempt);
        http::Request req;
        req.url = remote_video_manifest_address();
        req.timeout = kManifestTimeout;
        auto res = http::send(req);
        if (!res || !res->ok()) continue;
        auto parsed = parse_video_manifest_json(res->body);
        if (!parsed) continue;
        VideoManifest manifest = normalize_video_manifest(std::move(*parsed));
        // A list that normalizes to nothing counts as a failed attempt, so it does not overwrite
        // the cached manifest. A failed save uses up an attempt too.
        if (manifest.videos.empty()) continue;
        if (save_manifest_cache(manifest)) return true;
    }
    return false;
}

void run_once(Shell& shell) {
    // Refreshing first turns failed entries whose file is present into Complete; the failures left
    // after that go back to Pending.
    refresh_default_video_states();
    reset_failed_download_states();
    if (fetch_manifest()) shell.emit(kManifestUpdatedEvent, "null");
    // Loaded even when the fetch failed, since an earlier cache or a packaged manifest may supply
    // the list. The base stays fixed for the whole run.
    const std::string remote_base = manifest_remote_base(load_video_manifest());

    std::map<std::string, std::string> failed_this_run;  // name -> why
    while (true) {
        // Must be read before the next call, which takes the request out of its slot.
        const std::optional<std::string> asked = pending_default_video_priority_request();
        std::vector<std::string> queue = next_default_video_to_download();
        // A video asked for after it failed in this run is not tried twice;
        // the page that asked still hears that it failed, and why.
        if (auto again = asked ? failed_this_run.find(*asked) : failed_this_run.end(); again != failed_this_run.end()) {
            const uint64_t kept = file_length(default_video_part_path(again->first)).value_or(0);
            emit_default_video_progress(shell, again->first, DownloadStatus::Failed, kept, std::nullopt, again->second);
        }
        // Without this a failed name, still missing on disk, would be queued again at once and
        // could keep the loop going forever.
        std::erase_if(queue, [&](const std::string& n) { return failed_this_run.contains(n); });
        if (queue.empty()) return;
        const std::string name = queue.front();
        if (downloaded_default_video_path(name) || packaged_default_video_path(name)) continue;
        const std::string url = remote_base + "/" + auth::percent_encode(name);
        auto r = download_one(shell, name, url);
        if (r) continue;
        fs::path part = default_video_part_path(name);
        set_download_state_entry(name, {DownloadStatus::Failed, file_length(part).value_or(0), std::nullopt});
        // The page tells the player why their chosen video cannot be shown.
        emit_default_video_progress(shell, name, DownloadStatus::Failed, file_length(part).value_or(0), std::nullopt,
                                    r.error());
        std::cerr << "[default-videos] download failed for " << name << ": " << r.error() << std::endl;
        failed_this_run.emplace(name, r.error());
    }
}

}  // namespace

void sync_default_videos(Shell& shell) { run_once(shell); }

bool default_video_task_running() { return running_flag().load(); }

bool start_default_video_task(Shell& shell) {
    if (running_flag().exchange(true)) return false;
    post_blocking([&shell] {
        while (true) {
            sync_default_videos(shell);
            // The flag is cleared before the request is checked. A caller arriving in between may
            // start its own task, in which case the exchange below returns true and this one ends;
            // otherwise this task takes the flag back and serves the request.
            running_flag().store(false);
            // A request that came after the run's last look at the queue would
            // otherwise wait for the next start.
            if (!has_default_video_priority_request() || running_flag().exchange(true)) return;
        }
    });
    return true;
}

void prioritize_default_video_download(Shell& shell, std::string_view filename) {
    std::string t(trim(filename));
    if (t.empty() || !is_plain_video_name(t) || !is_supported_video_filename(t) ||
        downloaded_default_video_path(t) || packaged_default_video_path(t))
        return;
    // Stored before the start, so that a run already under way finds it at its next pick or in the
    // check after its end.
    request_default_video_priority(t);
    start_default_video_task(shell);
}

}  // namespace qv
