/*
 * Checks the download and installation of a Java 21 runtime, using archives built in memory and a
 * fake server that plays both the release API and the file host. The fixture builds an archive,
 * serve_release() publishes it with an optional checksum and size, and install() runs the
 * installer on it. The tests then look at the runtime folder, where a finished runtime may appear
 * but the staging folder must be gone, whether the install succeeded or failed.
 */
#include "game/java_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit/fake_server.h"
#include "kit/recording_shell.h"
#include "kit/scoped_endpoints.h"
#include "kit/temp_home.h"
#include "platform/digest.h"
#include "platform/store_file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// One archive member. A non-empty symlink makes it a link, otherwise a name ending in a slash
// makes it a folder, and anything else is a regular file; mode applies to regular files only.
struct TarEntry {
    std::string name;
    std::string data{};
    int mode = 0644;
    std::string symlink{};  // a link entry pointing here when not empty
};

// Packs the entries, in the order given, into a gzip-compressed tar held in a string. libarchive
// has no file to write to here: it hands each finished block to the callback, which appends it to
// out. The filter and format must be chosen before the archive is opened.
std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open(
        a, &out, nullptr,
        [](struct archive*, void* ctx, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(ctx)->append(static_cast<const char*>(buf), n);
            // Returning the full count tells libarchive that the whole block was taken.
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        struct archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        if (!e.symlink.empty()) {
            archive_entry_set_filetype(en, AE_IFLNK);
            archive_entry_set_symlink(en, e.symlink.c_str());
            archive_entry_set_perm(en, 0777);
        } else if (e.name.ends_with('/')) {
            archive_entry_set_filetype(en, AE_IFDIR);
            archive_entry_set_perm(en, 0755);
        } else {
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_perm(en, e.mode);
            // A tar header carries the file's length, so the size must be set before the header is
            // written.
            archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(a, en);
        if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(en);
    }
    // Closing writes out what is still buffered, including the end of the gzip stream, so out is
    // complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The banner goes to standard error, as with a real java -version.
const std::string kJavaScript = "#!/bin/sh\necho 'openjdk version \"21.0.5\" 2024-10-15' >&2\n";

class JavaInstallTest : public test::HomeTest {
protected:
    // The lambda reads server, which works because endpoints_ is declared after it and is
    // therefore built later and destroyed earlier.
    JavaInstallTest()
        : endpoints_([this](Endpoints& e) { e.adoptium_api_base = server.origin() + "/adoptium"; }) {}

    // Builds a runtime archive in which most entries test an extraction rule: loose permissions, a
    // set-user-ID bit, a file outside the top folder, a path that climbs out, and a link. The
    // folder name stays at 21.0.5 whatever the banner says, so the two can disagree.
    std::string archive(const std::string& banner_version = "21.0.5") {
        std::string script = kJavaScript;
        script.replace(script.find("21.0.5"), 6, banner_version);
        return make_tar_gz({
            {"jdk-21.0.5+11-jre/"},
            {"jdk-21.0.5+11-jre/bin/java", script, 0755},
            {"jdk-21.0.5+11-jre/lib/modules", "modules", 0666},
            {"jdk-21.0.5+11-jre/lib/jspawnhelper", "elf", 04777},
            {"top-level.txt", "skipped"},
            {"jdk-21.0.5+11-jre/../../escaped.txt", "never written"},
            {"jdk-21.0.5+11-jre/lib/link", "", 0777, "/etc/passwd"},
        });
    }

    // A checksum or size given as nullopt is left out of the reply altogether, so a test can
    // choose which check has something to compare with.
    void serve_release(const std::string& body, std::optional<std::string> checksum, std::optional<int64_t> size) {
        server.serve("/files/jre.tar.gz", body);
        json::Value package = {{"link", server.url("/files/jre.tar.gz")}, {"name", "OpenJDK21U-jre_x64_linux.tar.gz"}};
        if (checksum) package["checksum"] = *checksum;
        if (size) package["size"] = *size;
        json::Value reply = json::Value::array({{{"binary", {{"package", package}}}}});
        server.respond("GET", "/adoptium/v3/assets/latest/21/hotspot", test::FakeResponse::json(reply.dump()));
    }

    std::expected<JavaSelection, std::string> install() {
        LaunchLogSink log{shell, lines};
        return install_java_runtime(log, 21);
    }

    // The parent folder, which holds both the finished runtime and the staging folder beside it.
    fs::path runtime() const { return java_runtime_dir(21).parent_path(); }

    test::FakeServer server;
    test::RecordingShell shell;
    std::vector<std::string> lines;

private:
    test::ScopedEndpoints endpoints_;
};

TEST_F(JavaInstallTest, InstallsAVerifiedRuntimeWithItsExecutableBits) {
    const std::string body = archive();
    serve_release(body, sha256_hex(body), static_cast<int64_t>(body.size()));
    auto java = install();
    ASSERT_TRUE(java) << java.error();
    const fs::path exe = java_runtime_dir(21) / "bin" / "java";
    EXPECT_EQ(*java, (JavaSelection{exe.string(), "local", 21}));
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(fs::exists(java_runtime_dir(21) / "lib" / "modules"));
    // Nothing of the runtime is writable by others, whatever the archive said.
    EXPECT_EQ(fs::status(java_runtime_dir(21) / "lib" / "modules").permissions(), fs::perms(0644));
    // The archive says 04777: the set-user-ID bit and the write bits for group and others must go,
    // which leaves 0755. In the same way 0666 became 0644 above.
    EXPECT_EQ(fs::status(java_runtime_dir(21) / "lib" / "jspawnhelper").permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(java_runtime_dir(21) / "top-level.txt"));
    // With the top folder stripped, the entry reads ../../escaped.txt, which from a folder inside
    // runtime() would land one level above it.
    EXPECT_FALSE(fs::exists(runtime().parent_path() / "escaped.txt"));
    // symlink_status looks at the link itself; a plain exists() would follow it and answer for the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(java_runtime_dir(21) / "lib" / "link")));
    EXPECT_FALSE(fs::exists(runtime() / ".java-21.installing"));

    auto req = server.requests_to("GET", "/adoptium/v3/assets/latest/21/hotspot");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].query, "os=linux&architecture=x64&image_type=jre");
    EXPECT_EQ(req[0].header("User-Agent"), "Quorvane/1.0");
    std::vector<std::string> progress;
    for (const auto& e : shell.events_named("launch:progress")) progress.push_back(e.payload_json);
    EXPECT_EQ(progress.size(), 3u);
}

TEST_F(JavaInstallTest, ChecksumMismatchLeavesNothingInstalled) {
    const std::string body = archive();
    // A stale staging folder from an interrupted run is cleared first.
    ASSERT_TRUE(create_dirs(runtime() / ".java-21.installing" / "old"));
    // The digest has the right length but the wrong value, and no size is given, so the checksum
    // is the check that fails.
    serve_release(body, std::string(64, 'a'), std::nullopt);
    auto java = install();
    ASSERT_FALSE(java);
    EXPECT_EQ(java.error(), "Java download failed its SHA-256 check (expected " + std::string(64, 'a') + ", got " +
                                sha256_hex(body) + ").");
    EXPECT_FALSE(fs::exists(java_runtime_dir(21)));
    EXPECT_FALSE(fs::exists(runtime() / ".java-21.installing"));
}

TEST_F(JavaInstallTest, RepliesAndArchivesThatEndTheInstall) {
    // These replies fail before any download: an empty list, an object where a list is expected,
    // and a package without a link. Prefixes are compared because the message may carry further
    // detail from the parser.
    struct Case {
        std::string reply;
        std::string error_prefix;
    } cases[] = {
        {"[]", "Adoptium API: no releases found"},
        {"{}", "Invalid Adoptium API response: invalid type: map"},
        {R"([{"binary":{"package":{"name":"x"}}}])", "Adoptium API: download URL missing"},
    };
    for (const auto& c : cases) {
        server.respond("GET", "/adoptium/v3/assets/latest/21/hotspot", test::FakeResponse::json(c.reply));
        auto r = install();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
        EXPECT_FALSE(fs::exists(runtime() / ".java-21.installing"));
    }

    const std::string body = archive();
    // The size claims one byte more than is served, and with no checksum it is the length that
    // gives the fault away.
    serve_release(body, std::nullopt, static_cast<int64_t>(body.size()) + 1);
    EXPECT_EQ(install().error(), "Java download was incomplete (received " + std::to_string(body.size()) + " of " +
                                     std::to_string(body.size() + 1) + " bytes).");

    // One entry more than a runtime's archive may hold; exactly as many install.
    auto crowded = [](size_t entries) {
        // Folders count towards the limit too, so these three entries are part of the total. Each
        // filler is named after the list's size before it is added: the first is "3" and the last
        // is entries - 1, the name looked for after the install at the limit.
        std::vector<TarEntry> list = {{"jdk/"}, {"jdk/bin/java", kJavaScript, 0755}, {"jdk/legal/"}};
        while (list.size() < entries) list.push_back({"jdk/legal/" + std::to_string(list.size())});
        return make_tar_gz(list);
    };
    serve_release(crowded(kMaxJavaEntries + 1), std::nullopt, std::nullopt);
    EXPECT_EQ(install().error(),
              "Java extraction failed: The archive holds more than " + std::to_string(kMaxJavaEntries) + " entries.");
    EXPECT_FALSE(fs::exists(runtime() / ".java-21.installing"));
    EXPECT_FALSE(fs::exists(java_runtime_dir(21)));
    serve_release(crowded(kMaxJavaEntries), std::nullopt, std::nullopt);
    ASSERT_TRUE(install());
    EXPECT_TRUE(fs::exists(java_runtime_dir(21) / "legal" / std::to_string(kMaxJavaEntries - 1)));
    // Clears the successful install; otherwise the check at the end would find this runtime and
    // not tell whether the wrong version was put in place.
    fs::remove_all(java_runtime_dir(21));

    // The archive unpacks normally and its folder still says 21.0.5, so the 17 in the error can
    // come only from the banner of the java inside. The version is thus checked before the runtime
    // reaches its final folder.
    const std::string wrong = archive("17.0.2");
    serve_release(wrong, std::nullopt, std::nullopt);
    EXPECT_EQ(install().error(), "Downloaded Java runtime has unexpected version 17 (expected 21).");
    EXPECT_FALSE(fs::exists(java_runtime_dir(21)));
    EXPECT_FALSE(fs::exists(runtime() / ".java-21.installing"));
}

}  // namespace
}  // namespace qv
