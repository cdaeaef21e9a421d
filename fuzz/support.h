#pragma once
// What the fuzz targets share: a private home for code that touches the
// data folders, a shell that drops everything, and the input as text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "port/shell.h"

namespace qv::fuzz {

// Points HOME and the XDG folders at a fresh temporary folder (once per
// process) and returns it, so no input reaches the user's own files. Every
// target's start calls it (support.cpp's LLVMFuzzerInitialize, which a
// target may replace with its own).
const std::filesystem::path& private_home();

// A fresh, empty folder under the private home (for one input's files).
std::filesystem::path fresh_dir(std::string_view name);

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A window that takes every event and allows nothing.
class NullShell : public Shell {
public:
    void emit(std::string_view, std::string) override {}
    std::expected<void, std::string> allow_asset_file(const std::filesystem::path&) override { return {}; }
    std::expected<void, std::string> allow_asset_dir(const std::filesystem::path&, bool) override { return {}; }
};

}  // namespace qv::fuzz
