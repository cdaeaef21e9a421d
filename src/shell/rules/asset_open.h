#pragma once
// Opening what the page names for reading by the native side: a file of the
// asset scope, or a file of the embedded front end.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/video_decoder.h"
#include "shell/rules/asset_scope.h"
#include "shell/rules/embedded_assets.h"

namespace qv::shell {

// A file of the asset scope opened for reading: `url_path` as an asset URL
// carries it (percent-encoded or not). The caller owns `fd`.
struct OpenedAsset {
    int fd;
    fs::path path;
};
std::expected<OpenedAsset, ScopeRefusal> open_asset_file(const AssetScope& scope, std::string_view url_path);

// The bytes of a background video as the page names it: "asset://localhost/<path>"
// (a file of the scope) or an embedded video ("/videos/<name>", also as
// "app://localhost/videos/<name>"). Anything else is refused with a text.
std::expected<VideoInput, std::string> open_video_source(const AssetScope& scope,
                                                         std::span<const EmbeddedFile> embedded,
                                                         std::string_view src);

}  // namespace qv::shell
