/*
 * Looks inside a jar, read as a zip archive, for the mod loaders' metadata files. One pass in
 * scan_jar serves both questions: whether the jar is such a mod, which needs only entry names, and
 * what its title is, which needs their text. A jar that cannot be opened gives an empty scan, so
 * the answers are then false and the fallback.
 */
#include "mods/mod_jar.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <optional>
#include <string_view>

#include "platform/unicode.h"
#include "records/json.h"

namespace qv {

namespace {

// The order is also the preference: a usable name in the first file wins. The arrays of
// MetadataScan share these indexes.
constexpr std::array<std::string_view, 2> kMetadataNames{"fabric.mod.json", "quilt.mod.json"};

struct MetadataScan {
    // Per name of kMetadataNames: whether the entry exists, and its text when
    // it was asked for and could be read within the cap.
    std::array<bool, 2> present{};
    std::array<std::optional<std::string>, 2> text{};
};

std::optional<std::string> read_entry_capped(struct archive* a, struct archive_entry* e) {
    // A declared size over the cap spares the reading. An entry may carry no size, so the running
    // total below is checked as well.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > static_cast<la_int64_t>(kModMetadataMaxBytes))
        return std::nullopt;
    std::string out;
    char buf[16 * 1024];
    while (true) {
        la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        // Checked before appending, so `out` never grows past the cap; a text of exactly the cap
        // is accepted.
        if (out.size() + static_cast<size_t>(n) > kModMetadataMaxBytes) return std::nullopt;
        out.append(buf, static_cast<size_t>(n));
    }
}

MetadataScan scan_jar(const std::filesystem::path& jar, bool read_texts) {
    MetadataScan scan;
    struct archive* a = archive_read_new();
    if (!a) return scan;
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, jar.c_str(), 64 * 1024) == ARCHIVE_OK) {
        struct archive_entry* e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            const char* name = archive_entry_pathname(e);
            if (!name) continue;
            for (size_t i = 0; i < kMetadataNames.size(); ++i) {
                // The first entry of a name counts; later duplicates are skipped. The whole path
                // is compared, so a metadata file in a subfolder does not match.
                if (kMetadataNames[i] != name || scan.present[i]) continue;
                scan.present[i] = true;
                // Read now, because the archive is a stream and the next header moves past this
                // entry's data.
                if (read_texts) scan.text[i] = read_entry_capped(a, e);
            }
            if (scan.present[0] && scan.present[1]) break;
        }
    }
    // Reached whether or not the open succeeded; it also closes the file.
    archive_read_free(a);
    return scan;
}

std::optional<std::string> name_of(const std::string& text) {
    auto v = json::parse(text);
    if (!v || !v->is_object()) return std::nullopt;
    auto it = v->find("name");
    if (it == v->end() || !it->is_string()) return std::nullopt;
    std::string_view name = trim(it->get_ref<const std::string&>());
    if (name.empty()) return std::nullopt;
    // Copied, since `name` is a view into the parsed document, which ends with this function.
    return std::string(name);
}

}  // namespace

bool is_fabric_mod_jar(const std::filesystem::path& jar) {
    MetadataScan scan = scan_jar(jar, false);
    return scan.present[0] || scan.present[1];
}

std::string read_mod_metadata(const std::filesystem::path& jar, const std::string& fallback) {
    MetadataScan scan = scan_jar(jar, true);
    // A file that is missing, too large or without a usable name passes the turn to the next one,
    // and then to `fallback`.
    for (const auto& text : scan.text)
        if (text)
            if (auto name = name_of(*text)) return *name;
    return fallback;
}

}  // namespace qv
