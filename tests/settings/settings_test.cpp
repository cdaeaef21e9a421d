/*
 * Checks the settings from the record up to the store. The first tests parse and write JSON texts
 * without touching the disk; the later ones save, load and peek in a temporary home and then read
 * the files left behind. A save normalises the record, writes settings.json and the hand-over
 * file, tells the presence worker and moves the autostart entry when its switch changed. A load
 * may seed, convert or fall back to defaults and also refreshes the hand-over file, while a peek
 * writes nothing, so the tests choose between them with care.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "kit/recording_shell.h"
#include "kevoui_install/hand_over.h"
#include "kit/temp_home.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "records/settings.h"
#include "settings/instances.h"
#include "settings/ram_info.h"
#include "settings/settings_store.h"
#include "social/presence.h"

namespace fs = std::filesystem;
using qv::Settings;

namespace {

// Turns success into "<ok>", so the table can hold good and bad texts in one column.
std::string read_error(std::string_view text) {
    auto r = qv::parse_settings_json(text);
    return r ? "<ok>" : r.error();
}

TEST(SettingsRecord, ReadsOnlyWhatItsFormAllows) {
    // Optional fields accept null, while a field with a default may be left out but not set to
    // null. Numbers must fit their type: 4294967296 is 2^32, one past the u32 range. The long
    // array holds 31 values for 30 fields, and the extra one is reported as trailing characters.
    struct Case {
        const char* text;
        const char* error;  // prefix of the expected error, or "<ok>"
    } cases[] = {
        {R"({"ram_gb":4})", "<ok>"},
        {R"({})", "missing field `ram_gb`"},
        {R"({"RAM_GB":4})", "missing field `ram_gb`"},
        {R"({"ram_gb":4,"hide_presence":true,"hide_presence":true})", "duplicate field `hide_presence`"},
        {R"({"ram_gb":4,"selected_version":null})", "<ok>"},
        {R"({"ram_gb":4,"background_mode":null})", "invalid type: null, expected a string"},
        {R"({"ram_gb":4,"minimize_on_launch":null})", "invalid type: null, expected a boolean"},
        {R"({"ram_gb":4,"version_jvm_args":null})", "invalid type: null, expected a map"},
        {R"({"ram_gb":4,"version_jvm_args":{"1.20":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"ram_gb":4.0})", "invalid type: floating point `4.0`, expected u32"},
        {R"({"ram_gb":"4"})", "invalid type: string \"4\", expected u32"},
        {R"({"ram_gb":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"ram_gb":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"ram_gb":0})", "<ok>"},
        {R"({"ram_gb":4,"background_accent_shift":-2147483648})", "<ok>"},
        {R"({"ram_gb":4,"background_accent_shift":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"([6])", "<ok>"},
        {R"([])", "invalid length 0, expected struct Settings with 30 elements"},
        {"[6,null,false,false,false,true,\"default\",null,null,null,null,0,null,null,null,true,false,false,false,"
         "true,true,null,false,false,null,null,{},\"normal\",\"normal\",\"de\",1]",
         "trailing characters"},
        {R"("settings")", "invalid type: string \"settings\", expected struct Settings"},
        {R"(null)", "invalid type: null, expected struct Settings"},
        {R"({"ram_gb":4} [])", "trailing characters"},
        {"\xEF\xBB\xBF{\"ram_gb\":4}", "expected value"},
        {R"({"ram_gb":4,"unknown":{"deep":[1,2,{"x":null}]}})", "<ok>"},
    };
    for (const auto& c : cases) {
        std::string err = read_error(c.text);
        // The string_view makes this compare the text; two char pointers would compare addresses.
        // Errors are matched by prefix, so whatever follows it is left open.
        if (std::string_view(c.error) == "<ok>") EXPECT_EQ(err, "<ok>") << c.text;
        else EXPECT_TRUE(err.starts_with(c.error)) << c.text << " -> " << err;
    }
}

TEST(SettingsRecord, DefaultsFillAndWritingLeavesOutWhatIsEmpty) {
    auto s = qv::parse_settings_json(R"({"ram_gb":4,"unknown":1})");
    ASSERT_TRUE(s);
    Settings expected;
    expected.ram_gb = 4;
    EXPECT_EQ(*s, expected);
    // Unset optionals and the empty map are left out, as is the unknown key that was read, which
    // leaves 18 keys. The 12 fields filled in below bring the count to 30.
    EXPECT_EQ(qv::settings_to_json(*s),
              R"({"ram_gb":4,"minimize_on_launch":false,"open_after_close":false,"windows_autostart":false,)"
              R"("background_video_enabled":true,"background_mode":"default","background_accent_shift":0,)"
              R"("background_slideshow_enabled":true,"unfocus_video_when_window_unfocused":false,)"
              R"("receive_beta_updates":false,"hide_presence":false,"notify_friend_online":true,)"
              R"("notify_friend_activity":true,"use_kevoui_when_compatible":false,"kevoui_use_modrinth":false,)"
              R"("kevoui_ui_quality":"normal","kevoui_overlay_quality":"normal","kevoui_language":"de"})");

    // Every optional field set: all 30 keys, and the record reads back equal.
    Settings full = expected;
    full.selected_version = "1.20.1";
    full.background_custom_path = "/p";
    full.background_custom_type = "video";
    full.background_color = "#123456";
    full.background_custom_accent = "#111111";
    full.background_accent_override = "#000000";
    full.background_default_video = "Default.mp4";
    full.background_default_accent = "#222222";
    full.last_seen_app_version = "1.0.0";
    full.java_executable = "/usr/bin/java";
    // Zero is a set value here: being present, not being non-zero, decides whether the key is
    // written.
    full.java_major_version = 0;
    full.version_jvm_args = {{"1.20.1", "-Xss2m"}};
    std::string pretty = qv::settings_to_pretty_json(full);
    auto v = qv::json::parse(pretty);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), 30u);
    // The record must come back the same from the text and from the already parsed value, as both
    // ways of reading exist.
    EXPECT_EQ(*qv::parse_settings_json(pretty), full);
    EXPECT_EQ(*qv::settings_from_value(*v), full);

    // An array is read in field order: ram_gb, selected_version, minimize_on_launch. Once the
    // required first value is there it may stop early, and the rest take their defaults, so
    // notify_friend_online is true.
    auto arr = qv::parse_settings_json("[8, null, true]");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->ram_gb, 8u);
    EXPECT_TRUE(arr->minimize_on_launch);
    EXPECT_TRUE(arr->notify_friend_online);
}

// Fixture for the tests that touch the disk; both store files sit in the kevo folder of the
// default game directory.
class SettingsStore : public qv::test::HomeTest {
protected:
    fs::path kevo() { return qv::paths::default_minecraft_dir() / "kevo"; }
    // The file must exist, since the optional is dereferenced unchecked.
    std::string file(const char* name) { return *qv::read_file(kevo() / name); }
};

// Every load writes the hand-over file for the in-game interface: when it
// already says the same, it is left alone (a launch loads the settings several
// times, each write costing two flushes to disk on the way to the game).
TEST_F(SettingsStore, LoadingAgainLeavesAnUnchangedHandOverAlone) {
    Settings s;
    s.notify_friend_online = false;
    ASSERT_TRUE(qv::save_settings(s));
    (void)qv::load_settings();
    const fs::path hand_over = kevo() / "kevoui-transpher.json";
    // A file replaced by a new one gets another inode number, so equal numbers before and after a
    // load show that the file was not swapped, which comparing contents could not.
    struct stat first{}, second{};
    ASSERT_EQ(::stat(hand_over.c_str(), &first), 0);
    (void)qv::load_settings();
    ASSERT_EQ(::stat(hand_over.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_NE(file("kevoui-transpher.json").find("\"notify_friend_online\": false"), std::string::npos);

    // The counterpart: a changed value does reach the file, so the skip depends on the contents
    // and not on the file merely being there.
    s.notify_friend_online = true;
    ASSERT_TRUE(qv::save_settings(s));
    EXPECT_NE(file("kevoui-transpher.json").find("\"notify_friend_online\": true"), std::string::npos);
}

TEST_F(SettingsStore, SavingNormalisesTheRecord) {
    // Each case is a pair of captureless lambdas, which convert to plain function pointers: one
    // spoils a field, the other checks what was stored.
    struct Case {
        void (*change)(Settings&);
        void (*check)(const Settings&);
    } cases[] = {
        {[](Settings& s) { s.ram_gb = 0; }, [](const Settings& s) { EXPECT_EQ(s.ram_gb, 2u); }},
        {[](Settings& s) { s.ram_gb = 1; }, [](const Settings& s) { EXPECT_EQ(s.ram_gb, 2u); }},
        {[](Settings& s) { s.ram_gb = 64; }, [](const Settings& s) { EXPECT_EQ(s.ram_gb, 64u); }},
        {[](Settings& s) { s.background_accent_shift = 250; },
         [](const Settings& s) { EXPECT_EQ(s.background_accent_shift, 100); }},
        {[](Settings& s) { s.background_accent_shift = -250; },
         [](const Settings& s) { EXPECT_EQ(s.background_accent_shift, -100); }},
        {[](Settings& s) { s.background_accent_override = "  Black "; },
         [](const Settings& s) { EXPECT_EQ(s.background_accent_override, "#000000"); }},
        {[](Settings& s) { s.background_accent_override = "#FFFFFF"; },
         [](const Settings& s) { EXPECT_EQ(s.background_accent_override, "#ffffff"); }},
        {[](Settings& s) { s.background_accent_override = "red"; },
         [](const Settings& s) { EXPECT_FALSE(s.background_accent_override); }},
        {[](Settings& s) { s.kevoui_ui_quality = "EPIC"; s.kevoui_overlay_quality = "ultra"; },
         [](const Settings& s) {
             EXPECT_EQ(s.kevoui_ui_quality, "epic");
             EXPECT_EQ(s.kevoui_overlay_quality, "normal");
         }},
        {[](Settings& s) { s.kevoui_language = "EN"; }, [](const Settings& s) { EXPECT_EQ(s.kevoui_language, "en"); }},
        {[](Settings& s) { s.kevoui_language = "fr"; }, [](const Settings& s) { EXPECT_EQ(s.kevoui_language, "de"); }},
        {[](Settings& s) { s.background_mode = "classic"; s.background_video_enabled = true; },
         [](const Settings& s) { EXPECT_FALSE(s.background_video_enabled); }},
        {[](Settings& s) { s.background_mode = "default"; s.background_video_enabled = false; },
         [](const Settings& s) { EXPECT_TRUE(s.background_video_enabled); }},
    };
    // The cases show the rules: memory is raised to at least 2 but 64 is kept, the accent shift is
    // held within -100 to 100, and unknown words fall back to a default. The video switch follows
    // the background mode, whatever value it came with.
    for (const auto& c : cases) {
        Settings s;
        // A valid amount, so that cases about other fields do not also trigger the memory rule.
        s.ram_gb = 4;
        c.change(s);
        ASSERT_TRUE(qv::save_settings(s));
        // Reads the file directly: load_settings has conversions of its own, which could hide a
        // value the save left wrong.
        c.check(*qv::parse_settings_json(file("settings.json")));
    }
}

TEST_F(SettingsStore, NoneKeepsTheSelectedVersionButClearsOtherFields) {
    Settings s;
    s.selected_version = "1.20.1";
    s.java_executable = "/usr/bin/java";
    ASSERT_TRUE(qv::save_settings(s));
    // An empty selected version in a save means "no change" and the stored one is carried over; an
    // empty Java path means "remove it".
    s.selected_version.reset();
    s.java_executable.reset();
    ASSERT_TRUE(qv::save_settings(s));
    Settings stored = qv::load_settings();
    EXPECT_EQ(stored.selected_version, "1.20.1");
    EXPECT_FALSE(stored.java_executable);
}

TEST_F(SettingsStore, LoadingConvertsTheOldNoVideoChoice) {
    fs::create_directories(kevo());
    // There is no background_mode key, so the mode starts as "default", and the switched-off video
    // is what turns it into "classic".
    std::ofstream(kevo() / "settings.json") << R"({"ram_gb":4,"background_video_enabled":false})";
    Settings s = qv::load_settings();
    EXPECT_EQ(s.background_mode, "classic");
    EXPECT_FALSE(s.background_video_enabled);
    std::ofstream(kevo() / "settings.json")
        << R"({"ram_gb":4,"background_video_enabled":false,"background_color":"#000000"})";
    // With a background colour stored, the same switched-off video is not taken as the old choice:
    // the mode stays "default", and the switch is turned back on to match it.
    s = qv::load_settings();
    EXPECT_EQ(s.background_mode, "default");
    EXPECT_TRUE(s.background_video_enabled);
}

TEST_F(SettingsStore, AMissingFileIsSeededFromTheOlderLocation) {
    fs::create_directories(qv::paths::app_data_dir());
    std::ofstream(qv::paths::app_data_dir() / "settings.json") << R"({"ram_gb":7})";
    EXPECT_EQ(qv::load_settings().ram_gb, 7u);
    // The text is copied as it stands: a record written anew would also carry the default fields.
    EXPECT_EQ(file("settings.json"), R"({"ram_gb":7})");
    EXPECT_TRUE(fs::exists(qv::paths::app_data_dir() / "settings.json"));
}

// The player's damaged file is not lost to the save: it stays beside the
// store byte for byte.
TEST_F(SettingsStore, MalformedFileGivesTheFreshRecordAndIsKeptByTheNextSave) {
    fs::create_directories(kevo());
    // Non-ASCII bytes and a CRLF ending are included so that any re-encoding or line-end change in
    // the kept copy would show.
    const std::string damaged = "{\"ram_gb\":\"lots\",\n \"java_executable\":\"/opt/jdk \xc3\xa9/bin/java\"}\r\n";
    std::ofstream(kevo() / "settings.json", std::ios::binary) << damaged;
    EXPECT_EQ(qv::peek_settings(), qv::default_settings());
    Settings s = qv::load_settings();
    EXPECT_EQ(s.ram_gb, qv::ram_info().recommended_ram_gb);
    // Loading leaves the damaged file in place; the copy is made by the save that is about to
    // replace it.
    EXPECT_EQ(file("settings.json"), damaged);
    s.ram_gb = 5;
    ASSERT_TRUE(qv::save_settings(s));
    EXPECT_EQ(qv::load_settings().ram_gb, 5u);
    const auto kept = qv::kept_unreadable_copies(kevo() / "settings.json");
    // One copy, not more: the save replaced the bad file with a readable one, so the load after it
    // had nothing to keep.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().string().starts_with("settings.json.unreadable-")) << kept[0];
    EXPECT_EQ(qv::read_file(kept[0]), damaged);
}

TEST_F(SettingsStore, HandOverFollowsTheSettings) {
    Settings s;
    // These values go straight to the hand-over writer without a save, so it has to trim and
    // lower-case them itself.
    s.kevoui_ui_quality = " Performance ";
    s.kevoui_overlay_quality = "EPIC";
    s.kevoui_language = " EN ";
    s.notify_friend_online = false;
    s.background_mode = "custom";
    s.background_custom_type = "video";
    s.background_custom_path = "/videos/bg.mp4";
    ASSERT_TRUE(qv::write_kevoui_hand_over(s));
    EXPECT_EQ(file("kevoui-transpher.json"),
              "{\n  \"background_video_path\": \"/videos/bg.mp4\",\n  \"ui_quality\": \"performance\",\n"
              "  \"overlay_quality\": \"epic\",\n  \"language\": \"en\",\n  \"notify_friend_online\": false,\n"
              "  \"notify_friend_activity\": true\n}");

    // In custom mode a path is handed over when the type is "video" and the path is not empty;
    // each step below breaks one condition.
    s.background_custom_type = "image";
    EXPECT_FALSE(qv::hand_over_background_video_path(s));
    s.background_custom_type = "video";
    s.background_custom_path = "";
    EXPECT_FALSE(qv::hand_over_background_video_path(s));
    s.background_mode = "classic";
    EXPECT_FALSE(qv::hand_over_background_video_path(s));

    // Default mode: the downloaded copy of the chosen video, when it is a real,
    // non-empty file with a plain name.
    s.background_mode = "default";
    // Nothing downloaded yet: the video that ships with the program.
    const auto packaged = qv::hand_over_background_video_path(s);
    ASSERT_TRUE(packaged);
    EXPECT_EQ(fs::path(*packaged).filename(), "Default.mp4");
    // Shows that the answer came from the packaged video and not from the download folder, which
    // is still to be created.
    EXPECT_NE(fs::path(*packaged).parent_path(), kevo() / "default-videos");
    fs::create_directories(kevo() / "default-videos");
    std::ofstream(kevo() / "default-videos" / "Default.mp4") << "video";
    // Once a downloaded copy exists it takes precedence over the packaged video of the same name.
    EXPECT_EQ(qv::hand_over_background_video_path(s), (kevo() / "default-videos" / "Default.mp4").string());
    // Creates a file of zero length, which does not count as a downloaded video.
    std::ofstream(kevo() / "default-videos" / "Empty.mp4");
    s.background_default_video = "Empty.mp4";
    EXPECT_FALSE(qv::hand_over_background_video_path(s));
    // The last name leads to the real, non-empty file written above, so it is turned down for its
    // form and not because nothing is there.
    for (const char* bad : {"..", ".", "../default-videos/Default.mp4"}) {
        s.background_default_video = bad;
        EXPECT_FALSE(qv::hand_over_background_video_path(s)) << bad;
    }
}

TEST_F(SettingsStore, SavingTellsThePresenceWorkerFirst) {
    std::vector<std::string> seen;
    // The sender keeps a reference to seen, so it is taken out again below before seen goes out of
    // scope.
    qv::set_presence_sender([&](qv::PresenceCommand c) {
        if (auto* h = std::get_if<qv::PresenceSetHidden>(&c)) seen.push_back(h->hidden ? "hidden" : "shown");
        else if (std::holds_alternative<qv::PresenceClear>(c)) seen.push_back("clear");
    });
    Settings s;
    s.hide_presence = true;
    ASSERT_TRUE(qv::save_settings(s));
    s.hide_presence = false;
    ASSERT_TRUE(qv::save_settings(s));
    qv::set_presence_sender({});
    // Hiding sends two commands, first the hidden state and then the clearing of what is shown;
    // showing again sends one.
    EXPECT_EQ(seen, (std::vector<std::string>{"hidden", "clear", "shown"}));
}

TEST_F(SettingsStore, AFailingAutostartFailsTheSaveAfterTheFilesAreWritten) {
    // A file where the autostart folder belongs makes the entry impossible.
    fs::create_directories(home().config_home());
    std::ofstream(home().config_home() / "autostart") << "not a folder";
    Settings s;
    s.ram_gb = 9;
    s.windows_autostart = true;
    auto r = qv::save_settings(s);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    // The files are written before the autostart step, so the new memory amount is kept although
    // the save reports failure.
    EXPECT_EQ(qv::parse_settings_json(file("settings.json"))->ram_gb, 9u);
    EXPECT_TRUE(fs::exists(kevo() / "kevoui-transpher.json"));
    // The switch stays off, where the entry is, so the retry moves it again.
    EXPECT_FALSE(qv::parse_settings_json(file("settings.json"))->windows_autostart);

    fs::remove(home().config_home() / "autostart");
    // s still asks for autostart while the stored record says off. That difference counts as a
    // move of the switch, so the same save now creates the entry.
    ASSERT_TRUE(qv::save_settings(s));
    EXPECT_TRUE(fs::exists(home().config_home() / "autostart" / "quorvane.desktop"));
    s.windows_autostart = false;
    ASSERT_TRUE(qv::save_settings(s));
    EXPECT_FALSE(fs::exists(home().config_home() / "autostart" / "quorvane.desktop"));
}

// The entry follows the switch only when the switch moves: saving anything
// else neither recreates an entry the user removed nor touches the user's own.
TEST_F(SettingsStore, OnlyMovingTheSwitchWritesOrRemovesTheEntry) {
    const fs::path entry = home().config_home() / "autostart" / "quorvane.desktop";
    Settings s;
    s.windows_autostart = true;
    ASSERT_TRUE(qv::save_settings(s));
    ASSERT_TRUE(fs::exists(entry));
    fs::remove(entry);
    s.ram_gb = 6;
    // The switch is on both in the store and in s, so this save does not move it and the removed
    // entry stays removed.
    ASSERT_TRUE(qv::save_settings(s));
    EXPECT_FALSE(fs::exists(entry));

    // Stands for an entry the user wrote under the same file name.
    const std::string users = "[Desktop Entry]\nType=Application\nExec=quorvane --minimized\n";
    std::ofstream(entry) << users;
    // The stored switch is on at this point, so each round really moves it: off, on, off. The
    // update inside each round then saves with the switch at rest, and the user's text must
    // survive both kinds of save.
    for (bool on : {false, true, false}) {
        s.windows_autostart = on;
        ASSERT_TRUE(qv::save_settings(s));
        ASSERT_TRUE(qv::update_settings([](Settings& x) -> std::expected<void, std::string> {
            x.ram_gb = 7;
            return {};
        }));
        EXPECT_EQ(qv::read_file(entry).value_or("(gone)"), users);
    }
}

// A peek reads what is stored and writes nothing, not even the hand-over
// file every load rewrites.
TEST_F(SettingsStore, APeekReadsTheStoredRecordAndWritesNothing) {
    EXPECT_EQ(qv::peek_settings(), qv::default_settings());
    // Not even the folder is created when there is nothing to read.
    EXPECT_FALSE(fs::exists(kevo()));

    Settings s;
    s.ram_gb = 7;
    s.java_executable = "/opt/jdk/bin/java";
    s.java_major_version = 21;
    ASSERT_TRUE(qv::save_settings(s));
    // The save wrote this file; with it removed, any write by the peek would bring it back.
    fs::remove(kevo() / "kevoui-transpher.json");
    const Settings peeked = qv::peek_settings();
    EXPECT_EQ(peeked.ram_gb, 7u);
    EXPECT_EQ(peeked.java_executable, s.java_executable);
    EXPECT_EQ(peeked.java_major_version, 21u);
    EXPECT_FALSE(fs::exists(kevo() / "kevoui-transpher.json"));

    // Replaces the good record with broken text: a peek then answers with the defaults and not
    // with the values it read before.
    std::ofstream(kevo() / "settings.json") << "{not json";
    EXPECT_EQ(qv::peek_settings(), qv::default_settings());
}

}  // namespace
