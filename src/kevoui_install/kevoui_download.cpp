// The interface mod's own download: streamed into a hidden part file beside
// the jar, hashed on the way, three attempts, throttled progress events.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "kevoui_install/kevoui_install.h"
#include "net/http_client.h"
#include "platform/os_error.h"
#include "platform/digest.h"
#include "platform/store_file.h"
#include "platform/unique_fd.h"

namespace qv {

namespace {

using Fail = std::unexpected<std::string>;
using Clock = std::chrono::steady_clock;

// The process id and the time in milliseconds keep installs apart, and the leading dot hides the
// file, as in .a.jar.part-42-1000. A clock set before 1970 counts as 0, so no minus sign gets into
// the name.
fs::path part_file_for(const fs::path& folder, const std::string& filename) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return folder / ("." + filename + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(std::max<int64_t>(ms, 0)));
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Writes all of `bytes`; a write that takes nothing counts as failed.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    // write() may take only part of the buffer, so what it took is cut off and the rest is tried
    // again. A call interrupted by a signal is simply repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(os_error_text(errno));
        if (n == 0) return Fail(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// One try at the download. It holds references to the caller's values and must not outlive them.
// `lock` is filled through its reference, so it stays with the caller after run() and can be
// handed out with the part file.
struct Attempt {
    Shell& shell;
    const std::string& url;
    const fs::path& part;
    PartLock& lock;
    const std::string& filename;
    const std::string& version;
    std::optional<uint64_t> expected_size;

    KevoUiProgress event(uint64_t downloaded, std::optional<uint64_t> total, float progress) const {
        return KevoUiProgress{"download", filename, version, downloaded, total, progress};
    }

    // Gives the SHA-256 of the received bytes as hex. The handlers can only answer true or false,
    // so they leave the cause of a failure in the locals they capture, and it is picked up once
    // send_streaming is back.
    std::expected<std::string, std::string> run() const {
        emit_kevoui_progress(shell, event(0, expected_size, 0.0f));
        http::Request req;
        req.url = url;
        req.headers = {{"User-Agent", std::string(kKevoUiUserAgent)}};
        req.timeout = kKevoUiDownloadTimeout;

        bool got_head = false;
        std::optional<long> refused;
        std::optional<std::string> local_error;  // creating or writing the part file
        std::optional<uint64_t> total;
        UniqueFd fd;
        HashStream hash(HashKind::Sha256);
        uint64_t count = 0;
        // Set 200 ms back, so the first chunk need not wait out a full interval before it is
        // reported.
        auto last_event = Clock::now() - std::chrono::milliseconds(200);

        http::StreamHandlers handlers;
        handlers.on_head = [&](const http::Response& head) {
            got_head = true;
            if (!head.ok()) {
                refused = head.status;
                return false;
            }
            total = head.content_length();
            // The length the server states goes first; the expected size only fills in for a
            // missing one.
            if (!total) total = expected_size;
            // Opened only once the status is good, so a refused request creates no part file.
            fd = UniqueFd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!fd) {
                local_error = os_error_text(errno);
                return false;
            }
            lock = PartLock::adopt(fd.get());
            return true;
        };
        handlers.on_data = [&](std::string_view chunk) {
            // Hashed as it arrives, so the file need not be read back for its digest.
            hash.update(chunk);
            if (auto w = write_all(fd.get(), chunk); !w) {
                local_error = "Write failed: " + w.error();
                return false;
            }
            // Stops at the largest value instead of wrapping round to a small count.
            count = chunk.size() > std::numeric_limits<uint64_t>::max() - count
                        ? std::numeric_limits<uint64_t>::max()
                        : count + chunk.size();
            const auto now = Clock::now();
            if (now - last_event >= kKevoUiProgressInterval) {
                // Without a known total the progress stays at 0. It is held at 0.99 while data
                // arrives (995 of 1000 bytes give 0.99), so 1.0 is sent only after the sync and
                // the check for an empty file.
                float p = 0.0f;
                if (total && *total > 0)
                    p = std::min(static_cast<float>(static_cast<double>(count) / static_cast<double>(*total)), 0.99f);
                emit_kevoui_progress(shell, event(count, total, p));
                last_event = now;
            }
            return true;
        };
        auto res = http::send_streaming(req, handlers);
        // Looked at before `res`, because a local error or a refused status says more than the
        // error of a transfer that a handler stopped.
        if (local_error) return Fail(*local_error);
        if (refused) return Fail("HTTP " + http::status_text(*refused) + " for " + url);
        if (!res) return Fail((got_head ? "Download interrupted: " : "Network error: ") + res.error());
        if (!fd) return Fail(std::string("Download interrupted: no body"));
        // Flushes the data to disk before the caller gives the part file its final name.
        if (::fsync(fd.get()) != 0) return Fail(os_error_text(errno));
        if (count == 0) return Fail("Server returned an empty file for " + url);
        std::string digest = hash.hex_digest();
        emit_kevoui_progress(shell, event(count, total ? total : std::optional<uint64_t>(count), 1.0f));
        return digest;
    }
};

}  // namespace

std::expected<KevoUiDownload, std::string> download_kevoui_jar(Shell& shell, std::string_view url_text,
                                                               const fs::path& folder, const std::string& filename,
                                                               const std::string& version,
                                                               std::optional<uint64_t> expected_size) {
    if (auto r = check_kevoui_download_url(url_text); !r) return Fail(r.error());
    if (auto r = create_dirs(folder); !r) return Fail(r.error());
    const std::string url(url_text);
    const fs::path part = part_file_for(folder, filename);
    std::string last_error;
    for (int n = 1; n <= kKevoUiDownloadAttempts; ++n) {
        // The part file has the same name in each attempt, so leftovers are cleared before a try
        // and again after a failed one.
        remove_quietly(part);
        // Each attempt has its own lock. Only the successful one leaves the loop, moved into the
        // result together with the part file, which the caller must then place or delete.
        PartLock lock;
        auto r = Attempt{shell, url, part, lock, filename, version, expected_size}.run();
        if (r) return KevoUiDownload{part, std::move(*r), std::move(lock)};
        remove_quietly(part);
        last_error = r.error();
        log_kevoui_line(shell, "Download-Versuch " + std::to_string(n) + "/3 fehlgeschlagen: " + last_error);
        // The wait grows with the attempt number, and there is none after the last attempt.
        if (n < kKevoUiDownloadAttempts) std::this_thread::sleep_for(kKevoUiRetryStep * n);
    }
    return Fail("KevoUI download failed after 3 attempts: " + last_error);
}

}  // namespace qv
