#pragma once
// The front end's build output, compiled into the program as brotli streams,
// and the rules by which the app:// origin answers a request from it.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::shell {

struct EmbeddedFile {
    std::string_view key;  // "/index.html", "/assets/index-abc.js": leading "/", case counts
    const unsigned char* data;  // one brotli stream
    std::size_t size;
    std::size_t decoded_size;
};

// The table generated at build time from the front end's output folder.
std::span<const EmbeddedFile> embedded_files();

// Decodes one brotli stream of a known decoded size.
std::expected<std::string, std::string> brotli_decode(std::span<const unsigned char> stream,
                                                      std::size_t decoded_size);

enum class LookupMiss { NotFound, BadPath };

// Maps a request path of the app origin to a table entry:
//  - the path is percent-decoded, empty components and "." are dropped, an
//    empty path means "index.html", and ".." or a NUL is refused;
//  - the exact key answers first;
//  - a path whose last component has no extension is a route of the
//    single-page front end: "<path>.html", "<path>/index.html" and finally
//    "/index.html" are tried;
//  - a missing path with an extension is not found (a missing script or
//    media file must fail, not come back as the page).
std::expected<const EmbeddedFile*, LookupMiss> resolve_embedded(std::span<const EmbeddedFile> table,
                                                          std::string_view request_path);

// Percent-decoding of a URL path; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view s);

// Content type: known binary media by their leading bytes, else by extension.
std::string mime_for(std::string_view path, std::string_view head_bytes);

}  // namespace qv::shell
