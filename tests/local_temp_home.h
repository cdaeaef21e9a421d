/*
 * Moves the process environment to a temporary folder: each change goes through set(), which
 * records the old value first, and the destructor undoes the records before it deletes the folder.
 */
#pragma once
// A fresh HOME with its own XDG folders for one test; the previous values are
// restored afterwards. (Stands in until the shared test kit lands.)
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing_local {

class LocalTempHome {
public:
    LocalTempHome() {
        std::string templ = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
        // mkdtemp fills in the X's in place, so it needs a writable buffer. Without a folder the
        // test would touch the real HOME, hence the abort.
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        root_ = templ;
        set("HOME", root_);
        set("XDG_DATA_HOME", root_ / ".local" / "share");
        set("XDG_CACHE_HOME", root_ / ".cache");
        set("XDG_CONFIG_HOME", root_ / ".config");
        set("XDG_STATE_HOME", root_ / ".local" / "state");
        set("XDG_RUNTIME_DIR", root_ / "run");
        for (const char* d : {".local/share", ".cache", ".config", ".local/state"})
            std::filesystem::create_directories(root_ / d);
        std::filesystem::create_directory(root_ / "run");
        // The XDG rules ask for a runtime folder that only its owner can enter.
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    }
    ~LocalTempHome() {
        // Newest first: if a variable was set twice, the record of its original value is applied
        // last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        // With an error code a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    LocalTempHome(const LocalTempHome&) = delete;
    LocalTempHome& operator=(const LocalTempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Sets (or, with nullopt, removes) a variable for the test's duration.
    void set(const std::string& name, const std::optional<std::filesystem::path>& value) {
        const char* old = ::getenv(name.c_str());
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qv::testing_local
