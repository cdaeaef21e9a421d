// The global test environment that runs every test binary of the kit inside a
// temporary home. Kept apart from temp_home.cpp on purpose: nothing refers to
// this file, so it is linked only because the kit is an OBJECT library, and
// the GlobalHome test proves that it was.
#include <cstdlib>
#include <memory>

#include "app/setup.h"
#include "kit/temp_home.h"

namespace qv::test {

namespace detail {
void set_global_home(const TempHome* home);
}  // namespace detail

namespace {

class GlobalHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Loopback fake servers must never be reached through a proxy of the
        // machine, and no test inherits an endpoints file from the caller.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY", "QUORVANE_ENDPOINTS"})
            ::unsetenv(name);
        // A death test's child ends without tearing anything down; its home
        // goes inside the parent's, which the parent removes.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty())
            if (const char* parent = std::getenv("HOME")) ::setenv("TMPDIR", parent, 1);
        home_ = std::make_unique<TempHome>();
        detail::set_global_home(home_.get());
        // The settings store does what the program does with saved settings.
        register_settings_hooks();
    }
    void TearDown() override {
        detail::set_global_home(nullptr);
        home_.reset();
    }

private:
    std::unique_ptr<TempHome> home_;
};

[[maybe_unused]] ::testing::Environment* const g_registered =
    ::testing::AddGlobalTestEnvironment(new GlobalHomeEnvironment);

}  // namespace

}  // namespace qv::test
