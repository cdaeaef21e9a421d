#pragma once
// A release channel on a fake HTTPS backend with minisign keys made at test
// time by the minisign tool, and an installed program folder for updates to
// replace.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/fake_server.h"
#include "kit/scoped_endpoints.h"
#include "kit/tar_builder.h"
#include "kit/temp_home.h"

namespace qv::test {

inline constexpr const char* kBackendHost = "api.quorvane.example";
inline constexpr const char* kPackagePath = "/pkg/app.tar.gz";

class UpdateFixture : public HomeTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A key pair in `dir` ("pub" and "sec"); the public key file's text.
    static std::string make_keys(const std::filesystem::path& dir);
    // Signs `file` into `file`.minisig with the trusted comment `comment`
    // (legacy "Ed" with `legacy`); its text.
    static std::string sign(const std::filesystem::path& file, const std::filesystem::path& secret_key,
                            const std::string& comment, bool legacy = false);
    static std::string read(const std::filesystem::path& file);
    // The key id that the tool wrote into a public key file's comment.
    static std::string key_id_in(const std::string& public_key_file);

    // The entries of a good package: the program file and a library with a link.
    static std::vector<TarEntry> program_entries(const std::string& program_text);
    // Writes the package from `entries`, signs it with `key` (the fixture's
    // own by default) and `trusted_comment_`, and serves it.
    std::string publish_package(const std::vector<TarEntry>& entries, std::optional<std::filesystem::path> key = {},
                                bool legacy = false);
    // Serves a channel's manifest whose package is the published one.
    void publish_manifest(bool beta, const std::string& version, std::optional<std::string> notes,
                          const std::string& signature);

    // The program folder's state: "<file>=<content>" lines, links as "->".
    std::string folder_listing(const std::filesystem::path& folder) const;

    // What publish_package signs into the trusted comment: the maker's form
    // for the version the tests mostly offer.
    std::string trusted_comment_;
    std::filesystem::path keys_;
    std::string public_key_file_;
    std::filesystem::path program_;  // <home>/opt/quorvane/quorvane-test
    std::unique_ptr<FakeServer> server_;
    std::unique_ptr<ScopedEndpoints> endpoints_;
};

}  // namespace qv::test
