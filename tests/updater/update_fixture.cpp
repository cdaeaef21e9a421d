/*
 * Builds the world that the updater tests run in: a key pair, an installed program folder, a fake
 * backend and endpoints that point at it. A test then publishes a package, which is packed, signed
 * by the minisign tool and served, and a manifest that carries the returned signature. The server
 * and the endpoints live from SetUp to TearDown, so publishing again replaces what an address
 * answers.
 */
#include "updater/update_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/base64.h"
#include "records/json.h"
#include "updater/updater.h"

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// Input comes from /dev/null so that a prompt cannot hang the run. The assertion leaves only this
// function: the caller goes on, so a failed tool shows up as a test failure and, in most cases, an
// empty file text.
void run_tool(const std::string& command) {
    const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    ASSERT_EQ(status, 0) << command;
}

// Keeps spaces in a path intact for the shell; the path itself must hold no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

// A file that cannot be opened reads as an empty string.
std::string UpdateFixture::read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string UpdateFixture::key_id_in(const std::string& public_key_file) {
    const std::string comment = public_key_file.substr(0, public_key_file.find('\n'));
    // The id is the last word of the first line: "untrusted comment: minisign public key ABC"
    // gives "ABC".
    return comment.substr(comment.rfind(' ') + 1);
}

std::string UpdateFixture::make_keys(const fs::path& dir) {
    fs::create_directories(dir);
    // -W makes a key without a password, so signing later needs no input.
    run_tool("minisign -G -W -p " + quoted(dir / "pub") + " -s " + quoted(dir / "sec"));
    return read(dir / "pub");
}

std::string UpdateFixture::sign(const fs::path& file, const fs::path& secret_key, const std::string& comment,
                                bool legacy) {
    // The signature lies beside the file, so signing the same file again replaces the earlier one.
    const fs::path sig = file.string() + ".minisig";
    run_tool("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret_key) + " -m " + quoted(file) +
             " -x " + quoted(sig) + " -t '" + comment + "'");
    return read(sig);
}

std::vector<TarEntry> UpdateFixture::program_entries(const std::string& program_text) {
    return {TarEntry::file("./quorvane-test", program_text, 0755), TarEntry::file("./.quorvane-folder", ""),
            TarEntry::file("./lib/libq.so.1", "lib"), TarEntry::symlink("./lib/libq.so", "libq.so.1")};
}

void UpdateFixture::SetUp() {
    HomeTest::SetUp();
    // Tests that offer another version have to change this before they publish, because the text
    // is read when the package is signed.
    trusted_comment_ = update_trusted_comment("0.2.0");
    keys_ = home().root() / "keys";
    public_key_file_ = make_keys(keys_);

    program_ = home().root() / "opt" / "quorvane" / "quorvane-test";
    fs::create_directories(program_.parent_path());
    std::ofstream(program_) << "old program";
    fs::permissions(program_, fs::perms(0755));
    // No package holds this file, so its absence after an install shows that the whole folder was
    // replaced.
    std::ofstream(program_.parent_path() / "old-only.txt") << "old";
    std::ofstream(program_.parent_path() / ".quorvane-folder");
    set_program_path_for_tests(program_);

    server_ = std::make_unique<FakeServer>(TestCa::shared().issue({kBackendHost}));
    // Comes after the keys and the server, since it takes the server's address and the public key
    // from them.
    endpoints_ = std::make_unique<ScopedEndpoints>([&](Endpoints& e) {
        e.backend_base = server_->origin_for(kBackendHost);
        e.resolve = {server_->resolve_entry(kBackendHost)};
        e.ca_file = TestCa::shared().cert_file();
        e.updater_public_key = base64::encode(public_key_file_);
    });
}

void UpdateFixture::TearDown() {
    // The override goes before the server it points to, and the program path is cleared before the
    // home folder is torn down.
    endpoints_.reset();
    server_.reset();
    set_program_path_for_tests(std::nullopt);
    HomeTest::TearDown();
}

std::string UpdateFixture::publish_package(const std::vector<TarEntry>& entries, std::optional<fs::path> key,
                                           bool legacy) {
    const fs::path file = home().root() / "app.tar.gz";
    // Not an ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(write_tar_gz(file, entries));
    std::string signature = sign(file, key.value_or(keys_ / "sec"), trusted_comment_, legacy);
    server_->serve(kPackagePath, read(file));
    return signature;
}

void UpdateFixture::publish_manifest(bool beta, const std::string& version, std::optional<std::string> notes,
                                     const std::string& signature) {
    json::Value manifest{{"version", version},
                         {"pub_date", "2026-12-01T00:00:00Z"},
                         {"platforms",
                          {{std::string(kUpdaterPlatform),
                            {{"url", server_->origin_for(kBackendHost) + kPackagePath},
                             {"signature", base64::encode(signature)}}}}}};
    if (notes) manifest["notes"] = *notes;
    server_->respond("GET", beta ? "/api/update-beta.php" : "/api/update-stable.php",
                     FakeResponse::json(manifest.dump()));
}

// The set sorts the lines, so equal folders give equal text. Folders get no line of their own, so
// an empty one is not seen.
std::string UpdateFixture::folder_listing(const fs::path& folder) const {
    std::set<std::string> lines;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string rel = e.path().lexically_relative(folder).string();
        // Links are tested first because is_regular_file follows them: lib/libq.so would otherwise
        // be listed with its target's content, "lib".
        if (e.is_symlink())
            lines.insert(rel + "->" + fs::read_symlink(e.path()).string());
        else if (e.is_regular_file())
            lines.insert(rel + "=" + read(e.path()));
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace qv::test
