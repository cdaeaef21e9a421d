// Version files, the version manifest and asset indexes as the services send
// them. The first byte picks the form. A version that reads is taken through
// what a launch does with it without the network: inheritance merging,
// library rules, jars and their paths, the classpath, the argument list and
// the natives folders, which must all stay inside a fresh folder.
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "classpath/classpath.h"
#include "game/game_files.h"
#include "game/launch_args.h"
#include "game/libraries.h"
#include "game/natives.h"
#include "game/required_java.h"
#include "game/version_files.h"
#include "game/version_merge.h"
#include "platform/path_component.h"
#include "records/game_records.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Only `keep` may appear in `dir`.
void expect_only(const fs::path& dir, const fs::path& keep) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != keep) std::abort();
}

// The classpath keeps only jars it was given, and its version order reads
// the same both ways round.
void classpath(std::vector<qv::ClasspathEntry> entries) {
    entries.push_back({"/game/client.jar", std::nullopt});
    const auto resolved = qv::build_classpath(entries);
    std::unordered_set<std::string> given;
    for (const auto& e : entries) given.insert(e.path.native());
    for (const auto& jar : resolved.jars)
        if (!given.contains(jar.native())) std::abort();
    for (const auto& e : entries) {
        const auto a = e.name ? qv::parse_library_key(*e.name) : std::nullopt;
        if (!a) continue;
        for (const auto& f : entries) {
            const auto b = f.name ? qv::parse_library_key(*f.name) : std::nullopt;
            if (b && qv::compare_versions(a->version, b->version) != (0 <=> qv::compare_versions(b->version, a->version)))
                std::abort();
        }
    }
}

void version(std::string_view text) {
    auto v = qv::parse_version_details_json(text);
    if (!v) return;
    std::vector<qv::ClasspathEntry> entries;
    for (const auto* lib : qv::filter_libraries_by_rules(v->libraries, "linux")) {
        for (const auto& jar : qv::library_jars(*lib, "linux")) {
            // A library path that passes the check names a file below the folder.
            if (qv::check_relative_path(jar.artifact.path)) {
                const fs::path file = (fs::path("/libraries") / jar.artifact.path).lexically_normal();
                if (!file.native().starts_with("/libraries/")) std::abort();
                if (jar.classpath_name) entries.push_back({file, *jar.classpath_name});
            }
        }
        (void)qv::maven_path(lib->name);
        (void)qv::parse_library_name(lib->name);
    }
    classpath(entries);
    (void)qv::required_java_from_version_id(v->id);

    qv::LaunchArgumentInputs in;
    in.game_dir = "/game";
    in.assets_dir = "/game/assets";
    in.natives_dir = "/game/natives";
    in.classpath = "/game/a.jar:/game/b.jar";
    in.player_name = "Player";
    in.player_id = "0123456789abcdef0123456789abcdef";
    in.access_token = "token";
    std::vector<std::string> notes;
    (void)qv::build_launch_arguments(*v, in, notes);

    const auto layout = qv::native_path_jvm_args(*v);
    const fs::path base = qv::fuzz::fresh_dir("game");
    const fs::path natives = base / "natives";
    fs::create_directories(natives);
    if (qv::ensure_natives_dirs(natives, layout)) {
        const fs::path target = qv::natives_target_dir(natives, layout).lexically_normal();
        if (!std::string_view(target.native()).starts_with(natives.native())) std::abort();
    }
    expect_only(base, "natives");
    expect_only(qv::fuzz::private_home() / "work", "game");

    // A version inheriting from itself's copy: merging keeps the child's id.
    auto parent = *v;
    const std::string id = v->id;
    const auto merged = qv::merge_inherited_version(std::move(parent), std::move(*v));
    if (merged.id != id) std::abort();
}

void asset_index(std::string_view text) {
    const auto index = qv::parse_asset_index_json(text);
    if (!index) return;
    static const fs::path objects = qv::fuzz::private_home() / "objects";
    fs::create_directories(objects);
    std::unordered_set<std::string> seen;
    for (const auto& [name, object] : index->objects) {
        (void)qv::asset_display_name(name);
        // Only hashes that pass the check ever name a file.
        if (qv::is_sha1_hex(object.hash)) {
            if (object.hash.size() != 40) std::abort();
            (void)qv::asset_object_missing(seen, objects, object);
        }
    }
}

void manifest(std::string_view text) {
    const auto m = qv::parse_version_manifest_json(text);
    if (!m) return;
    for (const auto& entry : m->versions) {
        const auto found = qv::find_manifest_entry(*m, entry.id);
        if (!found || found->id != entry.id) std::abort();
        (void)qv::version_json_path("/data", entry.id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text = qv::fuzz::text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: version(text); break;
    case 1: asset_index(text); break;
    default: manifest(text); break;
    }
    return 0;
}
