#pragma once
// A home with its own packaged-videos folder (so the build's front-end folder
// is never consulted) and helpers for the default-videos folder.
#include <filesystem>
#include <string>

#include "kit/temp_home.h"
#include "media/default_videos.h"
#include "platform/store_file.h"
#include "records/settings.h"
#include "settings/settings_store.h"

namespace qv::test {

class DefaultVideoTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        resources_ = home().root() / "resources";
        std::filesystem::create_directories(packaged());
        const_cast<TempHome&>(home()).set("QUORVANE_RESOURCE_DIR", resources_.string());
    }
    std::filesystem::path packaged() const { return resources_ / "videos"; }
    void write(const std::filesystem::path& p, std::string_view bytes) {
        ASSERT_TRUE(create_dirs(p.parent_path()));
        ASSERT_TRUE(write_file_atomic(p, bytes));
    }
    void packaged_manifest(std::string_view json) { write(packaged() / "manifest.json", json); }
    void choose_video(const std::string& name) {
        Settings s = load_settings();
        s.background_default_video = name;
        ASSERT_TRUE(save_settings(s));
    }

private:
    std::filesystem::path resources_;
};

}  // namespace qv::test
