/*
 * Builds a whole downloadable game version in the constructor: it makes up the bytes of each file,
 * serves them from the fake server and writes the JSON documents that name them by URL and SHA-1.
 * The work runs from the inside out, because a document embeds the hashes of what it refers to:
 * libraries and assets first, then the asset index, the version files and the manifest, and last
 * the Fabric profile. Along the way put() records the files a layout must produce and url_of() the
 * addresses it must fetch. point_endpoints() later sends the code under test to the same
 * addresses, as both use base().
 */
#include "kit/game_fixture.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kit/jar_builder.h"
#include "kit/test_ca.h"
#include "platform/digest.h"

namespace qv::test {

namespace {

using Json = nlohmann::ordered_json;

std::string host_of(const std::string& base) {
    std::string rest = base.substr(base.find("://") == std::string::npos ? 0 : base.find("://") + 3);
    return rest.substr(0, rest.find_first_of(":/"));
}

// Builds a Maven repository path. Only the dots of the group become slashes: "com.example",
// "util", "1.0" gives "com/example/util/1.0/util-1.0.jar", and a classifier is added before
// ".jar". There is no leading slash, so callers add "/" for the served path or "libraries/" for
// the file on disk.
std::string maven(const std::string& group, const std::string& artifact, const std::string& version,
                  const std::string& classifier = {}) {
    std::string g = group;
    std::replace(g.begin(), g.end(), '.', '/');
    return g + "/" + artifact + "/" + version + "/" + artifact + "-" + version +
           (classifier.empty() ? "" : "-" + classifier) + ".jar";
}

// The tag is both an entry name and its content, so different tags give different hashes. Equal
// tags must give equal bytes, since some callers serve the result of one call and hash that of
// another.
std::string jar_bytes(const std::string& tag) { return make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {tag + ".class", tag}}); }

}  // namespace

// Without real host names all services share one origin. Files are served by path alone in both
// modes, so paths of different services must not collide.
std::string GameFixture::base(const std::string& configured) const {
    return options_.real_host_names ? server_.origin_for(host_of(configured)) : server_.origin();
}

// Without `relative` the bytes are served but not expected on disk, as for the manifest. With it,
// the expected bytes and the served path are stored under the same key.
void GameFixture::put(const std::string& path, const std::string& bytes, const std::string& relative) {
    server_.serve(path, bytes);
    if (!relative.empty()) {
        expected_[relative] = bytes;
        served_[relative] = path;
    }
}

// The server is kept by reference and must outlive the fixture, because point_endpoints() still
// asks it for addresses. `options` is moved from here, so the body reads options_ only.
GameFixture::GameFixture(FakeServer& server, GameFixtureOptions options)
    : server_(server), options_(std::move(options)) {
    const Endpoints& d = default_endpoints();
    hosts_ = host_names();
    const std::string files = base(d.game_files_base);
    const std::string libs = base(d.libraries_base);
    const std::string objects = base(d.asset_objects_base);
    const std::string fabric_maven = base(d.fabric_maven_base);
    const std::string& id = options_.version_id;
    const std::string& parent = options_.parent_id;

    // Returns the URL and records it as one that a cold layout fetches. URLs that must not be
    // fetched are therefore put together by hand below.
    auto url_of = [&](const std::string& b, const std::string& path) {
        urls_.push_back(b + path);
        return b + path;
    };
    // Serves a library, expects it on disk, records its URL and returns the "artifact" object that
    // describes it.
    auto library = [&](const std::string& path, const std::string& bytes) {
        put("/" + path, bytes, "libraries/" + path);
        return Json{{"path", path}, {"sha1", sha1_hex(bytes)}, {"url", url_of(libs, "/" + path)}, {"size", bytes.size()}};
    };

    // ---- parent libraries
    Json parent_libs = Json::array();
    parent_libs.push_back({{"name", "com.example:util:1.0"},
                           {"downloads", {{"artifact", library(maven("com.example", "util", "1.0"), jar_bytes("util10"))}}}});
    // util 1.0 is replaced by the child's 1.1 in the merge: never fetched.
    expected_.erase("libraries/" + maven("com.example", "util", "1.0"));
    // The jar stays served and served_path() still knows it, so a test can check that nobody asked
    // for it.
    excluded_.push_back(maven("com.example", "util", "1.0"));
    // Takes back the URL that library() has just recorded. This works only while no other url_of()
    // call comes in between.
    urls_.pop_back();

    const std::string lwjgl_path = maven("org.lwjgl", "lwjgl", "3.3.3", "natives-linux");
    const std::string lwjgl_jar = make_zip({{"META-INF/MANIFEST.MF", "m"},
                                            {"linux/x64/org/lwjgl/liblwjgl.so", "ELF lwjgl"},
                                            {"linux/x64/org/lwjgl/liblwjgl_opengl.so", "ELF gl"}});
    // Natives are expected under their bare file names: the folders "linux/x64/org/lwjgl/" inside
    // the jar are dropped. The jar itself is expected among the libraries as well.
    natives_["liblwjgl.so"] = "ELF lwjgl";
    natives_["liblwjgl_opengl.so"] = "ELF gl";
    parent_libs.push_back({{"name", "org.lwjgl:lwjgl:3.3.3:natives-linux"},
                           {"downloads", {{"artifact", library(lwjgl_path, lwjgl_jar)}}},
                           {"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "linux"}}}}})}});

    const std::string win_path = maven("com.example", "winonly", "1.0");
    // Served directly and not through put(), so it is not an expected file, yet a mistaken request
    // for it would succeed and show up in the server's record.
    server_.serve("/" + win_path, jar_bytes("win"));
    excluded_.push_back(win_path);
    parent_libs.push_back({{"name", "com.example:winonly:1.0"},
                           {"downloads", {{"artifact", {{"path", win_path}, {"sha1", sha1_hex(jar_bytes("win"))}, {"url", libs + "/" + win_path}}}}},
                           {"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "windows"}}}}})}});

    // The older form has no "artifact": "natives" maps the system to a classifier, and the jar is
    // found under "classifiers". The library under META-INF is left out of the expected natives,
    // so extraction has to skip that folder.
    const std::string old_native_path = maven("com.example", "legacy", "2.0", "natives-linux");
    const std::string old_native_jar = make_zip({{"libold.so", "ELF old"}, {"META-INF/libignored.so", "x"}});
    natives_["libold.so"] = "ELF old";
    parent_libs.push_back({{"name", "com.example:legacy:2.0"},
                           {"downloads", {{"classifiers", {{"natives-linux", library(old_native_path, old_native_jar)}}}}},
                           {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}}}});

    for (size_t i = 0; i < options_.extra_libraries; ++i) {
        std::string art = "gen" + std::to_string(i);
        // The fill letter repeats after 26 libraries, so gen0 and gen26 are both filled with 'a'.
        // The appended name keeps their hashes apart and makes gen0 4100 bytes long at the default
        // size of 4096. The content is plain filler, not a real archive.
        std::string bytes(options_.extra_library_bytes, static_cast<char>('a' + i % 26));
        bytes += art;
        parent_libs.push_back({{"name", "com.example.gen:" + art + ":1.0"},
                               {"downloads", {{"artifact", library(maven("com.example.gen", art, "1.0"), bytes)}}}});
    }

    // ---- asset index and objects
    Json objects_json = Json::object();
    std::vector<std::pair<std::string, std::string>> assets = {
        {"minecraft/sounds/ambient/cave1.ogg", "cave sound"},
        {"minecraft/lang/de_de.json", "{\"k\":\"v\"}"},
        {"icons/icon_16x16.png", "png bytes"},
        {"minecraft/icons/icon_16x16.png", "png bytes"},  // same object twice
    };
    for (size_t i = 0; i < options_.extra_assets; ++i) {
        std::string bytes(options_.extra_asset_bytes, static_cast<char>('A' + i % 26));
        // The number keeps assets with the same fill letter distinct, such as 0 and 26.
        bytes += std::to_string(i);
        assets.emplace_back("gen/asset" + std::to_string(i), std::move(bytes));
    }
    std::map<std::string, bool> hashes;
    for (const auto& [name, bytes] : assets) {
        std::string h = sha1_hex(bytes);
        objects_json[name] = {{"hash", h}, {"size", bytes.size()}};
        // Looking up a new hash inserts it as false, so the block runs once per distinct content.
        // Both names stay in the index, but the object is served, expected and listed as a URL
        // once. Without extras this gives 4 names and 3 objects.
        if (!hashes[h]) {
            hashes[h] = true;
            // Objects lie in a folder named after the first two digits of their hash: "ab12..." is
            // served at "/ab/ab12...".
            std::string path = "/" + h.substr(0, 2) + "/" + h;
            put(path, bytes, "assets/objects/" + h.substr(0, 2) + "/" + h);
            url_of(objects, path);
        }
    }
    distinct_assets_ = hashes.size();
    asset_names_ = assets.size();
    const std::string index_id = "17";
    // The text is produced once, and the same string is hashed and served. Dumping it again with
    // other formatting would break the SHA-1 in the child's file.
    const std::string index_text = Json{{"objects", objects_json}}.dump();
    const std::string index_path = "/v1/packages/" + sha1_hex(index_text) + "/" + index_id + ".json";
    put(index_path, index_text, "assets/indexes/" + index_id + ".json");

    // ---- parent and child version files
    Json parent_json = {
        {"id", parent},
        {"type", "release"},
        {"mainClass", options_.main_class},
        {"downloads", {{"client", {{"sha1", sha1_hex("parent client")}, {"url", files + "/unused/parent.jar"}}}}},
        {"assetIndex", {{"id", "16"}, {"sha1", "0000000000000000000000000000000000000000"}, {"url", files + "/unused/16.json"}}},
        {"libraries", parent_libs},
        {"javaVersion", {{"component", "java-runtime-delta"}, {"majorVersion", 21}}},
        {"arguments",
         {{"game", Json::array({"--username", "${auth_player_name}"})},
          {"jvm", Json::array({"-Djava.library.path=${natives_directory}",
                               "-Djna.tmpdir=${natives_directory}", "-cp", "${classpath}"})}}},
    };
    // The parent's own client jar and asset index point below "/unused/", where nothing is served.
    // A layout that follows them instead of the child's entries gets a 404.
    const std::string parent_text = parent_json.dump(2);
    const std::string parent_path = "/v1/packages/" + sha1_hex(parent_text) + "/" + parent + ".json";
    put(parent_path, parent_text, "versions/" + parent + "/" + parent + ".json");

    // The class content includes the version id, so fixtures with different ids have different
    // client jars and hashes.
    std::vector<ZipEntry> client_entries = {{"net/minecraft/client/main/Main.class", "client of " + id}};
    for (const auto& [name, bytes] : options_.client_entries) client_entries.push_back({name, bytes});
    const std::string client = make_zip(client_entries);
    const std::string client_path = "/v1/objects/" + sha1_hex(client) + "/client.jar";
    put(client_path, client, "versions/" + id + "/" + id + ".jar");

    Json child_libs = Json::array();
    // This is the version that wins over the parent's util 1.0, so its file and URL stay recorded.
    child_libs.push_back({{"name", "com.example:util:1.1"},
                          {"downloads", {{"artifact", library(maven("com.example", "util", "1.1"), jar_bytes("util11"))}}}});
    Json child_json = {
        {"id", id},
        {"inheritsFrom", parent},
        {"type", "release"},
        {"mainClass", ""},
        {"downloads", {{"client", {{"sha1", sha1_hex(client)}, {"url", url_of(files, client_path)}}}}},
        {"assetIndex", {{"id", index_id}, {"sha1", sha1_hex(index_text)}, {"url", url_of(files, index_path)}}},
        {"libraries", child_libs},
    };
    // Can be written only now, because it contains the hashes of the client jar and the asset
    // index. Its own hash goes into the manifest.
    const std::string child_text = child_json.dump(2);
    const std::string child_path = "/v1/packages/" + sha1_hex(child_text) + "/" + id + ".json";
    put(child_path, child_text, "versions/" + id + "/" + id + ".json");

    Json manifest = {
        {"latest", {{"release", id}, {"snapshot", id}}},
        {"versions", Json::array({
                         {{"id", id}, {"type", "release"}, {"url", url_of(files, child_path)}, {"sha1", sha1_hex(child_text)}},
                         {{"id", parent}, {"type", "release"}, {"url", url_of(files, parent_path)}, {"sha1", sha1_hex(parent_text)}},
                     })},
    };
    // No relative path is given: the manifest is fetched but is not among the files expected on
    // disk.
    put("/mc/game/version_manifest_v2.json", manifest.dump());
    url_of(base(d.version_manifest_base), "/mc/game/version_manifest_v2.json");

    // ---- Fabric
    const std::string loader_path = maven("net.fabricmc", "fabric-loader", kFabricLoaderVersion);
    const std::string loader_jar = jar_bytes("knot");
    put("/" + loader_path, loader_jar, "libraries/" + loader_path);
    url_of(fabric_maven, "/" + loader_path);
    const std::string old_util_path = maven("com.example", "util", "0.9");
    // The Fabric profile asks for util 0.9, so this older jar is expected in addition to the
    // child's 1.1.
    put("/" + old_util_path, jar_bytes("util09"), "libraries/" + old_util_path);
    url_of(libs, "/" + old_util_path);
    // The two libraries give a base address instead of a full URL, one ending in "/" and one in
    // "//". The URL recorded for util has a single slash, so the code under test must trim the
    // base before it appends the path. util also has no SHA-1 or size, which must be accepted.
    Json profile = {
        {"id", "fabric-loader-" + std::string(kFabricLoaderVersion) + "-" + id},
        {"inheritsFrom", id},
        {"mainClass", kFabricMainClass},
        {"libraries", Json::array({
                          {{"name", "net.fabricmc:fabric-loader:" + std::string(kFabricLoaderVersion)},
                           {"url", fabric_maven + "/"},
                           {"sha1", sha1_hex(loader_jar)},
                           {"size", loader_jar.size()}},
                          {{"name", "com.example:util:0.9"}, {"url", libs + "//"}},
                      })},
    };
    const std::string loader_list_path = "/v2/versions/loader/" + id;
    // The unstable version comes first on purpose of the test: taking the first entry would pick
    // 0.17.0-beta, for which no profile is served.
    Json loaders = Json::array({{{"loader", {{"version", "0.17.0-beta"}, {"stable", false}}}},
                                {{"loader", {{"version", kFabricLoaderVersion}, {"stable", true}}}}});
    server_.respond("GET", loader_list_path, FakeResponse::json(loaders.dump()));
    server_.respond("GET", loader_list_path + "/" + kFabricLoaderVersion + "/profile/json", FakeResponse::json(profile.dump()));
    url_of(base(d.fabric_meta_base), loader_list_path);
    url_of(base(d.fabric_meta_base), loader_list_path + "/" + kFabricLoaderVersion + "/profile/json");
}

// Uses the same base() as the constructor, so the endpoints agree with the URLs inside the served
// documents.
void GameFixture::point_endpoints(Endpoints& e) const {
    const Endpoints& d = default_endpoints();
    e.version_manifest_base = base(d.version_manifest_base);
    e.game_files_base = base(d.game_files_base);
    e.asset_objects_base = base(d.asset_objects_base);
    e.libraries_base = base(d.libraries_base);
    e.fabric_meta_base = base(d.fabric_meta_base);
    e.fabric_maven_base = base(d.fabric_maven_base);
    // The host names keep their real spelling, so each one needs an entry that leads to the fake
    // server, and the client has to accept the test CA. Resolve entries are appended to those
    // already in `e`.
    if (options_.real_host_names) {
        e.ca_file = TestCa::shared().cert_file().string();
        for (const auto& h : hosts_) e.resolve.push_back(server_.resolve_entry(h));
    }
}

// Static and independent of any server, so the names are available before a server with a matching
// certificate is created. Services on the same host yield one entry, in order of first appearance.
std::vector<std::string> GameFixture::host_names() {
    const Endpoints& d = default_endpoints();
    std::vector<std::string> hosts;
    for (const std::string* b : {&d.version_manifest_base, &d.game_files_base, &d.asset_objects_base,
                                 &d.libraries_base, &d.fabric_meta_base, &d.fabric_maven_base})
        if (std::find(hosts.begin(), hosts.end(), host_of(*b)) == hosts.end()) hosts.push_back(host_of(*b));
    return hosts;
}

std::vector<std::string> GameFixture::all_urls() const { return urls_; }

}  // namespace qv::test
