/*
 * Answers requests of the app origin from a table of compressed files: resolve_embedded turns a
 * request path into a table entry, brotli_decode unpacks an entry's stream, and mime_for names the
 * content type from the first bytes or the path. Nothing is cached or changed between calls. The
 * entry returned is a pointer into the caller's table, so it is valid only as long as that table
 * is.
 */
#include "shell/rules/embedded_assets.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <brotli/decode.h>

namespace qv::shell {

std::expected<std::string, std::string> brotli_decode(std::span<const unsigned char> stream,
                                                      std::size_t decoded_size) {
    std::string out(decoded_size, '\0');
    // Holds the buffer's capacity on the way in and the number of bytes written on the way out. A
    // stream that is too long fails in the decoder; one that is too short is caught by comparing
    // the sizes.
    size_t out_size = decoded_size;
    // A zero-sized output buffer is fine for an empty file, but the decoder
    // wants a valid pointer.
    char dummy = 0;
    auto* dst = reinterpret_cast<uint8_t*>(decoded_size ? out.data() : &dummy);
    if (BrotliDecoderDecompress(stream.size(), stream.data(), &out_size, dst) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != decoded_size) {
        return std::unexpected("embedded file does not decode");
    }
    return out;
}

// Decodes in a single pass, so "%252e" gives "%2e" and not a dot. A "+" stays a plus sign.
std::optional<std::string> percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must lie inside the string: "%41" passes with i = 0 and size 3, while "%4"
        // is refused.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

namespace {

// Looks only behind the last slash, so the dot in "/v1.2/about" does not make that route look like
// a file. The result keeps its dot.
std::string_view extension_of(std::string_view key) {
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot (".gitkeep") names a file, not an extension-less route.
    if (dot == std::string_view::npos) return {};
    return name.substr(dot);
}

std::string lower(std::string_view s) {
    std::string r(s);
    // The unsigned char parameter is needed because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    return r;
}

const EmbeddedFile* find(std::span<const EmbeddedFile> table, std::string_view key) {
    for (const auto& f : table)
        if (f.key == key) return &f;
    return nullptr;
}

}  // namespace

// The leading bytes are tried first and win over the extension, so a PNG stored as "a.jpg" is
// still served as image/png. Each test checks the length before it reads, so a short or empty head
// falls through to the extension.
std::string mime_for(std::string_view path, std::string_view head) {
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp") return "video/mp4";
    if (head.size() >= 4 && head.substr(0, 4) == "\x1a\x45\xdf\xa3") return "video/webm";
    if (head.size() >= 3 && head.substr(0, 3) == "ID3") return "audio/mpeg";
    // A frame starts with eleven set bits: 0xFF and the top three of the next byte. The layer bits
    // tell MPEG audio from AAC in ADTS framing, where they are zero: 0xFB & 0x06 is 2 and matches,
    // 0xF1 & 0x06 is 0 and does not.
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
        (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0 &&
        (static_cast<unsigned char>(head[1]) & 0x06) != 0)  // MPEG audio frame, layer set
        return "audio/mpeg";
    if (head.size() >= 8 && head.substr(0, 8) == "\x89PNG\r\n\x1a\n") return "image/png";

    static const std::pair<std::string_view, std::string_view> by_ext[] = {
        {".html", "text/html"},        {".htm", "text/html"},
        {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},         {".webp", "image/webp"},
        {".ico", "image/x-icon"},      {".mp4", "video/mp4"},
        {".webm", "video/webm"},       {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},         {".wav", "audio/wav"},
        {".woff", "font/woff"},        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},          {".txt", "text/plain"},
        {".md", "text/markdown"},      {".wasm", "application/wasm"},
    };
    auto ext = lower(extension_of(path));
    for (auto [e, m] : by_ext)
        if (ext == e) return std::string(m);
    return "application/octet-stream";
}

std::expected<const EmbeddedFile*, LookupMiss> resolve_embedded(std::span<const EmbeddedFile> table,
                                                          std::string_view request_path) {
    // Decoding comes before splitting, so "%2e%2e" is recognised as ".." and "%2F" separates
    // components like a plain slash.
    auto decoded = percent_decode(request_path);
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::unexpected(LookupMiss::BadPath);

    // These views point into the decoded string, which must stay alive and unchanged until the key
    // is built.
    std::vector<std::string_view> parts;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::unexpected(LookupMiss::BadPath);
        parts.push_back(part);
    }
    std::string key;
    // Rebuilding from the kept parts gives one spelling for each path: "//a/./b/" becomes "/a/b",
    // the form the table's keys have.
    for (auto p : parts) {
        key += '/';
        key += p;
    }
    if (key.empty()) key = "/index.html";

    if (auto* f = find(table, key)) return f;
    if (!extension_of(key).empty()) return std::unexpected(LookupMiss::NotFound);
    // The order goes from specific to general: "/settings" tries "/settings.html", then
    // "/settings/index.html", then the front page. NotFound after this loop means the table has no
    // "/index.html" either.
    for (auto candidate : {key + ".html", key + "/index.html", std::string("/index.html")})
        if (auto* f = find(table, candidate)) return f;
    return std::unexpected(LookupMiss::NotFound);
}

}  // namespace qv::shell
