/*
 * Seals short texts with a secret key kept in a per-user file, and converts bytes to and from
 * Base64. protect reads the key, making it on first use, and returns marker, nonce and
 * authenticated ciphertext in one string; unprotect takes that string apart in the same order and
 * never makes a key. The key is read from disk for each call, under a mutex shared by both, and
 * the local copy is wiped after use.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/store_file.h"

namespace qv::data_protection {

namespace {

namespace fs = std::filesystem;

// Version byte included, so a later format can be told apart.
constexpr std::string_view kMarker = "QVDP\x01";
constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
using Key = std::array<unsigned char, kKeyBytes>;

// The static runs sodium_init once, even with several threads arriving together, and a failure is
// remembered for the rest of the process.
bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Reads the key; none when the file does not exist. A file of the wrong size
// is an error, never replaced: that would lose every value sealed under it.
std::expected<std::optional<Key>, std::string> read_key(const fs::path& file) {
    // With O_NOFOLLOW a link in the key's place fails to open and is reported as an error, not
    // taken for a missing key.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Key>{};
        return std::unexpected("Could not read the data protection key: " + os_error_text(errno));
    }
    struct stat st{};
    // Takes access from group and others: 0644 & 077 is 044, so the mode becomes 0600. The read
    // goes on even if that fails.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    Key key{};
    size_t got = 0;
    unsigned char extra;
    while (got < key.size()) {
        ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        // A read may be interrupted or return fewer bytes than asked, so the loop goes on until
        // the key is full; end of file or an error leaves it short and is reported as damage
        // below.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // One more byte is tried, because a file longer than the key would otherwise pass as a good
    // one.
    bool longer = got == key.size() && ::read(fd, &extra, 1) > 0;
    ::close(fd);
    if (got != key.size() || longer) {
        sodium_memzero(key.data(), key.size());
        return std::unexpected("The data protection key file is damaged: " + file.string());
    }
    return std::optional<Key>{key};
}

// Makes a new key file without ever replacing an existing one: the key is
// written to a private temporary file which is then linked into place.
std::expected<Key, std::string> create_key(const fs::path& file) {
    if (auto d = create_dirs(file.parent_path()); !d)
        return std::unexpected("Could not create the data protection key: " + d.error());
    Key key{};
    randombytes_buf(key.data(), key.size());
    // The temporary file sits in the key's own folder because a hard link cannot cross file
    // systems. The process id keeps two processes apart, and key_mutex, held by protect, keeps
    // threads apart.
    fs::path tmp = file;
    tmp += ".new-" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected("Could not create the data protection key: " + os_error_text(errno));
    // The bytes are synced before the link is made, so the final name never shows a half-written
    // key.
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    // Saved at once, since close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        return std::unexpected("Could not create the data protection key: " + os_error_text(err));
    }
    // link fails with EEXIST when the name is taken, where rename would silently replace a key
    // that sealed values may already depend on.
    int linked = ::link(tmp.c_str(), file.c_str());
    err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (err == EEXIST) {
            // Someone else was first: use theirs.
            auto other = read_key(file);
            if (!other) return std::unexpected(other.error());
            if (*other) return **other;
        }
        return std::unexpected("Could not create the data protection key: " + os_error_text(err));
    }
    return key;
}

// Covers threads of this process only; between processes, the link step in create_key decides
// whose key stays.
std::mutex& key_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

fs::path key_file_path() { return paths::app_data_dir() / "data-protection.key"; }

std::expected<std::string, std::string> protect(std::string_view clear) {
    if (!sodium_ready()) return std::unexpected(std::string("The data protection library could not start."));
    const fs::path file = key_file_path();
    Key key;
    {
        // Held over both the read and the creation, so two threads cannot each find no key and set
        // about making one.
        std::lock_guard lock(key_mutex());
        auto existing = read_key(file);
        // An unreadable or damaged key ends the call here; only a missing file leads to
        // create_key.
        if (!existing) return std::unexpected(existing.error());
        if (*existing) {
            key = **existing;
        } else {
            auto made = create_key(file);
            if (!made) return std::unexpected(made.error());
            key = *made;
        }
    }
    std::string out(kMarker);
    const size_t header = out.size();
    // Layout: marker, nonce, MAC, ciphertext as long as the clear text. Ten clear bytes give 5 +
    // 24 + 16 + 10 = 55.
    out.resize(header + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    auto* nonce = reinterpret_cast<unsigned char*>(out.data() + header);
    // A fresh random nonce for each call, as one must not be used twice under the same key; it is
    // not secret and travels with the text.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                          key.data());
    sodium_memzero(key.data(), key.size());
    return out;
}

// Gives none for every failure alike: a foreign marker, a text too short, no usable key, or a box
// that fails authentication.
std::optional<std::string> unprotect(std::string_view sealed) {
    if (!sealed.starts_with(kMarker)) return std::nullopt;
    sealed.remove_prefix(kMarker.size());
    // Keeps the subtractions below from wrapping around; exactly 40 bytes left is a sealed empty
    // text.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    if (!sodium_ready()) return std::nullopt;
    std::optional<Key> key;
    {
        std::lock_guard lock(key_mutex());
        auto k = read_key(key_file_path());
        if (!k || !*k) return std::nullopt;
        key = **k;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    const auto* box = nonce + crypto_secretbox_NONCEBYTES;
    // The box still includes the MAC: of 50 bytes after the marker, 26 are box and 10 are clear
    // text.
    const size_t box_len = sealed.size() - crypto_secretbox_NONCEBYTES;
    std::string clear(box_len - crypto_secretbox_MACBYTES, '\0');
    int r = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), box, box_len,
                                       nonce, key->data());
    sodium_memzero(key->data(), key->size());
    if (r != 0) return std::nullopt;
    return clear;
}

std::string base64_encode(std::string_view bytes) {
    if (!sodium_ready()) return {};
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The length counts a terminating NUL: 5 bytes need 8 symbols, so 9 here and 8 after the
    // resize.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // Strict: the whole text, correct padding, nothing ignored.
    if (text.size() % 4 != 0) return std::nullopt;
    // Room for the unpadded case; padding makes the result shorter, so 8 symbols ending in one "="
    // reserve 6 bytes and len trims them to 5.
    std::string out(text.size() / 4 * 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
    // text, so the whole length is checked here.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace qv::data_protection
