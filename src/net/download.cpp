/*
 * Downloads a URL into a file and replaces the target only when a complete body has arrived and
 * matched its hash, if one was given. Body chunks pass from the HTTP handler through BodySink,
 * which hashes and buffers them, to PartFile; then finish, close, the hash check and commit follow
 * in that order. fetch_with_retries repeats an attempt that ended in an error, while a hash
 * mismatch counts as a result and goes up to download_checked, which allows one more pass.
 */
#include "net/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "net/http_client.h"
#include "platform/digest.h"
#include "platform/os_error.h"
#include "platform/part_files.h"
#include "platform/store_file.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The outcome of one transfer that delivered a complete body.
enum class Stored { Replaced, Mismatch };

// Owns the part file's name, descriptor and lock. Whatever was not committed is removed by the
// destructor, so each early return in attempt() cleans up by itself. An empty path_ means there is
// no file to remove, and fd_ is -1 while nothing is open.
class PartFile {
public:
    explicit PartFile(const fs::path& target) : target_(target) {}
    ~PartFile() { discard(); }

    // Opens on the first bytes: an attempt that got no body takes no number.
    std::expected<void, std::string> write(std::string_view chunk) {
        if (fd_ < 0) {
            path_ = part_file_path(target_, part_file_counter().fetch_add(1));
            // O_NOFOLLOW makes the open fail if a symbolic link has this name, O_TRUNC drops the
            // contents of a leftover file, and O_CLOEXEC keeps the descriptor out of programs
            // started meanwhile.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd_ < 0) return std::unexpected(os_error_text(errno));
            // Held until the file is renamed or removed: a sweep of the folder
            // by anyone else leaves it alone until then.
            lock_ = PartLock::adopt(fd_);
        }
        // ::write may take only part of the bytes, so the loop continues with the rest; a call
        // interrupted by a signal is repeated.
        while (!chunk.empty()) {
            ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error_text(errno));
            }
            chunk.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    std::expected<void, std::string> close() {
        if (fd_ < 0) return {};
        int rc = ::close(fd_);
        // Reset even when close failed: the number may already belong to a file opened by another
        // thread, and discard() must not close it again. The error still counts, since close can
        // report a write that failed late.
        fd_ = -1;
        if (rc != 0) return std::unexpected(os_error_text(errno));
        return {};
    }

    // Moves the part file over the target (rename replaces atomically).
    std::expected<void, std::string> commit() {
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            // Saved first, because the system calls in discard() may overwrite errno.
            int e = errno;
            discard();
            return std::unexpected(os_error_text(e));
        }
        // The name now belongs to no part file; clearing it keeps the destructor from unlinking
        // anything.
        path_.clear();
        lock_.release();
        return {};
    }

    // May be called repeatedly, as after a mismatch and again by the destructor. The lock goes
    // last, so the file stays protected until it is gone.
    void discard() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            path_.clear();
        }
        lock_.release();
    }

private:
    fs::path target_;
    fs::path path_;
    int fd_ = -1;
    PartLock lock_;
};

// Hashes the body as it arrives and writes it to the part file in pieces of
// kPiece bytes, so that a body arriving in small reads costs few write calls.
class BodySink {
public:
    static constexpr size_t kPiece = 1024 * 1024;

    // Keeps a reference and a pointer, so both objects have to outlive the sink; attempt()
    // declares them before it. A null hash means the body is not checked.
    BodySink(PartFile& part, HashStream* hash) : part_(part), hash_(hash) { filling_.reserve(kPiece); }

    // False when a piece could not be written (see finish()).
    bool add(std::string_view chunk) {
        if (hash_) hash_->update(chunk);  // while the bytes are still in the cache
        filling_.append(chunk);
        // A piece may exceed kPiece by part of the last chunk: 1,048,000 bytes held plus 16,384
        // new ones are written together as 1,064,384.
        return filling_.size() < kPiece || flush();
    }

    // Writes what is left; the first write error.
    std::expected<void, std::string> finish() {
        // After an error nothing more is written: the failed piece is still in the buffer and may
        // already be partly in the file.
        if (!error_ && !filling_.empty()) flush();
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    bool flush() {
        if (auto w = part_.write(filling_); !w) {
            // Kept here because the data handler can only answer true or false; finish() hands the
            // text on.
            error_ = w.error();
            return false;
        }
        filling_.clear();
        return true;
    }

    PartFile& part_;
    HashStream* hash_;
    std::string filling_;
    std::optional<std::string> error_;
};

// One attempt: request, stream, check, commit.
std::expected<Stored, std::string> attempt(std::string_view url, const fs::path& target,
                                           const ExpectedHash* expected) {
    http::Request req;
    req.url = std::string(url);
    req.headers = {{"User-Agent", std::string(kDownloadUserAgent)}};
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout);

    PartFile part(target);
    // Built in either case; without an expected hash the sink gets a null pointer and this object
    // is never fed.
    HashStream sha(expected ? expected->kind : HashKind::Sha1);
    BodySink sink(part, expected ? &sha : nullptr);
    uint64_t received = 0;
    std::optional<long> refused_status;
    bool got_head = false;

    http::StreamHandlers handlers;
    handlers.on_head = [&](const http::Response& head) {
        got_head = true;
        if (!head.ok()) {
            refused_status = head.status;
            return false;  // the body of a refusal is not read
        }
        return true;
    };
    handlers.on_data = [&](std::string_view chunk) {
        if (chunk.empty()) return true;
        received += chunk.size();
        return sink.add(chunk);
    };
    auto res = http::send_streaming(req, handlers);
    // Refusals and write errors stop the transfer from inside a handler, so they are looked at
    // before `res`. The message then names the real cause, whatever the transport reports about
    // the stopped stream.
    if (refused_status) return std::unexpected("HTTP " + http_status_phrase(*refused_status) + " for " + std::string(url));
    if (auto w = sink.finish(); !w) return std::unexpected(w.error());
    if (!res) {
        // Tells a server that never answered from a transfer that broke off after the response
        // head.
        if (!got_head) return std::unexpected("Network error: " + res.error());
        return std::unexpected("Download interrupted: " + res.error());
    }
    // Without a byte the part file was never opened, and commit() would have no file to rename. As
    // an error, this is retried like a network failure.
    if (received == 0) return std::unexpected("Server returned an empty file for " + std::string(url));
    if (auto c = part.close(); !c) return std::unexpected(c.error());
    // The digests are compared as text, so letter case matters. The check comes before commit(),
    // so a wrong body never replaces the target.
    if (expected && sha.hex_digest() != expected->hex) {
        part.discard();
        return Stored::Mismatch;
    }
    if (auto c = part.commit(); !c) return std::unexpected(c.error());
    return Stored::Replaced;
}

std::expected<Stored, std::string> fetch_with_retries(std::string_view url, const fs::path& target,
                                                      const ExpectedHash* expected) {
    // Fails at once, since repeating could not help.
    if (url.empty()) return std::unexpected("Empty URL for: " + target.string());
    if (target.has_parent_path())
        if (auto r = create_dirs(target.parent_path()); !r) return std::unexpected(r.error());
    std::string last_error;
    for (int n = 1; n <= kDownloadAttempts; ++n) {
        auto r = attempt(url, target, expected);
        // A mismatch leaves here too, as a value, so it uses up none of the remaining attempts.
        if (r) return *r;
        last_error = std::move(r.error());
        // The wait grows by one step each time: one step after the first attempt, two after the
        // second, and none after the last.
        if (n < kDownloadAttempts) std::this_thread::sleep_for(kDownloadRetryStep * n);
    }
    return std::unexpected("Download failed after " + std::to_string(kDownloadAttempts) + " attempts (" +
                           target.string() + "): " + last_error);
}

}  // namespace

// One counter for the whole process; together with the process id in the name it keeps parallel
// downloads of the same target apart.
std::atomic<uint64_t>& part_file_counter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

// For "sodium.jar", process 4242 and n = 7 the name is "sodium.jar.part-4242-7". Without a dot, or
// with only a leading one, "download" stands in as the extension: "client" gives
// "client.download.part-4242-7". Staying in the target's folder keeps the later rename within one
// file system.
fs::path part_file_path(const fs::path& target, uint64_t n) {
    std::string name = target.filename().string();
    size_t dot = name.rfind('.');
    std::string ext = (dot == std::string::npos || dot == 0) ? "download" : name.substr(dot + 1);
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return target.parent_path() /
           (stem + "." + ext + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(n));
}

std::string http_status_phrase(long status) {
    std::string_view reason = http::reason_phrase(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

std::expected<void, std::string> download_with_retries(std::string_view url, const fs::path& target) {
    auto r = fetch_with_retries(url, target, nullptr);
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<void, std::string> download_verified(std::string_view url, const fs::path& target,
                                                   std::string_view expected_sha1) {
    if (expected_sha1.empty()) return download_with_retries(url, target);  // nothing to check against
    return download_checked(url, target, ExpectedHash{HashKind::Sha1, std::string(expected_sha1)});
}

std::expected<void, std::string> download_checked(std::string_view url, const fs::path& target,
                                                  const ExpectedHash& expected, OldFileOnMismatch old_file) {
    // Only a mismatch leads to the second pass; a download that failed in all its attempts returns
    // at once.
    for (int pass = 1; pass <= 2; ++pass) {
        auto r = fetch_with_retries(url, target, &expected);
        if (!r) return std::unexpected(r.error());
        if (*r == Stored::Replaced) return {};
        // The body did not match: it never reached the target.
        if (old_file == OldFileOnMismatch::Remove) {
            std::error_code ec;
            // Errors are ignored, and a target that does not exist is none. The old file is
            // already gone during the second pass and stays gone if that fails as well.
            fs::remove(target, ec);
        }
        if (pass == 1) std::this_thread::sleep_for(kVerifyRetryWait);
    }
    const char* name = expected.kind == HashKind::Sha512 ? "SHA-512" : "SHA-1";
    return std::unexpected(std::string("Downloaded file failed its ") + name + " integrity check twice: " +
                           target.string());
}

}  // namespace qv
