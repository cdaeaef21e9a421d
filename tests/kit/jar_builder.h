#pragma once
// Builds ZIP archives (jars) in memory for tests.
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct ZipEntry {
    std::string name;  // a name ending in '/' is a folder entry
    std::string data{};
    // A symbolic link entry pointing at `data` instead of a file.
    bool symlink = false;
    // Permission bits of a file or folder entry; 0 for the usual 0644 / 0755.
    unsigned mode = 0;
};

// The bytes of a deflate-compressed ZIP archive holding `entries` in order.
std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace qv::test
