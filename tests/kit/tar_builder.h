#pragma once
// Writes gzip-compressed tarballs entry by entry (libarchive), including the
// hostile entries a real tar tool would refuse to make: absolute and ".."
// paths, links out of the tree, fifos.
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

struct TarEntry {
    enum class Kind { File, Dir, Symlink, Hardlink, Fifo };
    std::string name;
    Kind kind = Kind::File;
    std::string content{};  // file content, or the link target
    unsigned mode = 0644;

    static TarEntry file(std::string name, std::string content, unsigned mode = 0644) {
        return {std::move(name), Kind::File, std::move(content), mode};
    }
    static TarEntry dir(std::string name) { return {std::move(name), Kind::Dir, {}, 0755}; }
    static TarEntry symlink(std::string name, std::string target) {
        return {std::move(name), Kind::Symlink, std::move(target), 0777};
    }
    static TarEntry hardlink(std::string name, std::string target) {
        return {std::move(name), Kind::Hardlink, std::move(target), 0644};
    }
    static TarEntry fifo(std::string name) { return {std::move(name), Kind::Fifo, {}, 0644}; }
};

// Fails the calling test (and returns false) when the file cannot be written.
bool write_tar_gz(const std::filesystem::path& file, const std::vector<TarEntry>& entries);

}  // namespace qv::test
