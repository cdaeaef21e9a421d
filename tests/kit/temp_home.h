#pragma once
// A throw-away home for tests. Every test binary runs inside one automatically
// (a GoogleTest global environment registered by the kit), so no test ever
// reads or writes the real user's folders; `HomeTest` gives each test a fresh
// one of its own on top of that.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// Creates a fresh folder under the system's temporary folder and points HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR (mode
// 0700) into it. The destructor puts the previous values back (unsetting the
// ones that were unset) and removes the folder with everything in it.
//
// Changes the process environment: create and destroy it on the test's main
// thread, never while other threads of the test may read the environment.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // The temporary folder itself; HOME points here.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_; }
    std::filesystem::path data_home() const { return root_ / ".local" / "share"; }
    std::filesystem::path cache_home() const { return root_ / ".cache"; }
    std::filesystem::path config_home() const { return root_ / ".config"; }
    std::filesystem::path runtime_dir() const { return root_ / "run"; }

    // Sets (or, with none, removes) an environment variable until this home
    // is torn down.
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The home that the kit's global environment set up for the whole test
// binary (which also unsets the proxy variables and QUORVANE_ENDPOINTS); null before the first test starts and after the last one ended.
const TempHome* global_home();

// Base fixture: each test gets its own fresh TempHome, torn down after it.
class HomeTest : public ::testing::Test {
protected:
    void SetUp() override { home_.emplace(); }
    void TearDown() override { home_.reset(); }

    const TempHome& home() const { return *home_; }

private:
    std::optional<TempHome> home_;
};

}  // namespace qv::test
