/*
 * Exercises the modpack commands by sending JSON through the dispatcher and then reading the store
 * and the folders back, so replies, saved state and jars on disk are checked together. A modpack's
 * local jars lie in a folder of its own, and its installs under quorvane-mods in folders named
 * after its slug; removing a local mod has to reach both. Store entries refer to such jars by
 * local_file and by a slug that starts with "local:". The tests count on default-vulcan,
 * default-sodium and default-custom being in a fresh store.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "kit/jar_builder.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/temp_home.h"
#include "mods/local_mods.h"
#include "mods/modpacks.h"
#include "mods/mods_store.h"
#include "platform/base64.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "settings/instances.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class ModpackCommands : public test::HomeTest {
protected:
    CommandReply run(std::string name, const std::string& args) { return test::run_command(app, std::move(name), args); }
    ModsStore store() { return load_mods_store().value(); }
    // Returns a copy, because find_modpack points into the store loaded here, which ends with this
    // call. The id must be one the store holds.
    Modpack pack(const std::string& id) {
        ModsStore s = store();
        return *find_modpack(s, id);
    }
    // Id of the modpack with this name.
    std::string id_of(const std::string& name) {
        for (const auto& m : store().modpacks)
            if (m.name == name) return m.id;
        return {};
    }

    test::RecordingShell shell;
    AppContext app{shell};
};

TEST_F(ModpackCommands, ErrorTexts) {
    // Runs first so that the store has been loaded once before its file is captured as the
    // reference below.
    ASSERT_TRUE(run("list_modpacks", "{}"));
    // With the "ö" added this makes 41 characters, one above the limit.
    const std::string forty(40, 'x');
    struct Case {
        std::string command;
        std::string args;
        std::string error;
    };
    // Several rows fix the order of checks. set_mod_enabled looks for the modpack before the mod,
    // and copying looks for the source jar before the target, since target x does not exist
    // either. A struct such as modpack may also come as an array, which then needs all 6 elements.
    // In the base64 text "a b" the blank is symbol 32 at offset 1. Names and ids that climb with
    // ".." get the same answer as unknown ones.
    const std::vector<Case> cases{
        {"create_modpack", R"({"name":"   "})", "Name cannot be empty"},
        {"create_modpack", R"({"name":")" + forty + "ö\"}", "Name is too long (max. 40 characters)"},
        {"create_modpack", R"({"name":"Sodium"})", "A modpack with this name already exists"},
        {"create_modpack", "{}", "command create_modpack missing required key name"},
        {"clone_modpack", R"({"id":"nope"})", "Modpack not found"},
        {"delete_modpack", R"({"id":"nope"})", "Modpack not found"},
        {"delete_modpack", R"({"id":"default-vulcan"})", "Default modpacks cannot be deleted"},
        {"set_active_modpack", R"({"id":"nope"})", "Modpack not found"},
        {"set_modpack_performance", R"({"modpackId":"nope","enabled":true})", "Modpack not found"},
        {"set_modpack_performance", R"({"modpackId":"default-sodium","enabled":1})",
         "invalid args `enabled` for command `set_modpack_performance`: invalid type: integer `1`, expected a boolean"},
        {"set_dependency_override", R"({"modpackId":"nope","projectKey":"k","versionId":"v"})", "Modpack not found"},
        {"clear_dependency_override", R"({"modpackId":"nope","projectKey":"k"})", "Modpack not found"},
        {"add_mod_to_modpack", R"({"modpackId":"nope","modEntry":{"slug":"a","title":"A"}})", "Modpack not found"},
        {"remove_mod_from_modpack", R"({"modpackId":"nope","slug":"a"})", "Modpack not found"},
        {"set_mod_enabled", R"({"modpackId":"nope","slug":"zzz","enabled":false})", "Modpack not found"},
        {"set_mod_enabled", R"({"modpackId":"default-sodium","slug":"zzz","enabled":false})", "Mod not found"},
        {"set_mod_version", R"({"modpackId":"default-sodium","slug":"zzz"})", "Mod not found"},
        {"set_mod_version", R"({"modpackId":"default-sodium","slug":"iris","versionId":5})",
         "invalid args `versionId` for command `set_mod_version`: invalid type: integer `5`, expected a string"},
        {"import_shared_modpack", R"({"name":"Sodium","modpack":{"base":"sodium","mods":[]}})",
         "invalid args `modpack` for command `import_shared_modpack`: missing field `performance_enabled`"},
        {"get_modpack_folder", R"({"modpack":["a","A"],"mcVersion":"1"})",
         "invalid args `modpack` for command `get_modpack_folder`: invalid length 2, expected struct Modpack with 6 elements"},
        {"import_local_mod", R"({"modpackId":"default-custom","filename":"mod.zip","dataBase64":""})",
         "Only .jar files can be added to a modpack"},
        {"import_local_mod", R"({"modpackId":"default-custom","filename":"dir/","dataBase64":""})",
         "Only .jar files can be added to a modpack"},
        {"import_local_mod", R"({"modpackId":"default-custom","filename":"a.jar","dataBase64":"a b"})",
         "Invalid file data: Invalid symbol 32, offset 1."},
        {"import_local_mod", R"({"modpackId":"nope","filename":"a.jar","dataBase64":"AAAA"})", "Modpack not found"},
        {"copy_local_mod_to_modpack", R"({"sourceModpackId":"default-custom","targetModpackId":"x","localFilename":"a.jar"})",
         "Local mod file not found: a.jar"},
        {"copy_local_mod_to_modpack", R"({"sourceModpackId":"../x","targetModpackId":"x","localFilename":"a.jar"})",
         "Modpack not found"},
        {"stage_local_mod_for_clipboard", R"({"modpackId":"default-custom","localFilename":"../../modpacks.json"})",
         "Local mod file not found: ../../modpacks.json"},
        {"adopt_staged_local_mod", R"({"targetModpackId":"default-custom","stagedFilename":"x.jar"})",
         "Staged mod file not found: x.jar"},
    };
    const std::string before = *read_file(mods_store_path());
    for (const auto& c : cases) {
        auto r = run(c.command, c.args);
        ASSERT_FALSE(r) << c.command << " " << c.args;
        EXPECT_EQ(r.error(), c.error) << c.command << " " << c.args;
    }
    EXPECT_EQ(*read_file(mods_store_path()), before);  // no failing call saved anything
    // The import into the unknown modpack had valid data, so this shows that the id is checked
    // before a folder is made for it.
    EXPECT_FALSE(path_exists(paths::app_data_dir() / "local-mods" / "nope"));
}

TEST_F(ModpackCommands, CreateCloneDeleteImport) {
    auto created = run("create_modpack", R"({"name":"  My Pack  "})");
    ASSERT_TRUE(created) << created.error();
    auto mine = json::from_text<Modpack>(*created).value();
    // Blanks around the name are cut off before it is stored.
    EXPECT_EQ(mine.name, "My Pack");
    EXPECT_TRUE(mine.id.starts_with("custom-my-pack-"));
    // The duplicate check is case-sensitive: "my pack" can stand beside "My Pack".
    EXPECT_TRUE(run("create_modpack", R"({"name":"my pack"})"));
    // Exactly 40 characters, the longest name allowed.
    EXPECT_TRUE(run("create_modpack", R"({"name":")" + std::string(20, 'x') + std::string(20, 'y') + "\"}"));
    // Creating a modpack does not make it active.
    EXPECT_EQ(store().active_modpack_id, "default-vulcan");

    // Clone: a free numbered name, base custom, the bundle switch kept.
    ASSERT_TRUE(run("create_modpack", R"({"name":"Vulcan 2"})"));
    auto clone = json::from_text<Modpack>(*run("clone_modpack", R"({"id":"default-vulcan"})")).value();
    // "Vulcan 2" was taken just above, so the numbering goes on to 3.
    EXPECT_EQ(clone.name, "Vulcan 3");
    EXPECT_EQ(clone.base, ModpackBase::Custom);
    EXPECT_TRUE(clone.performance_enabled);
    EXPECT_EQ(clone.mods, pack("default-vulcan").mods);
    // A command without a result replies with JSON null.
    EXPECT_EQ(*run("delete_modpack", R"({"id":")" + clone.id + "\"}"), "null");

    // Deleting the active modpack falls back to "default-vulcan"; the built-in
    // custom one may go.
    ASSERT_TRUE(run("set_active_modpack", R"({"id":"default-custom"})"));
    EXPECT_EQ(store().active_modpack_id, "default-custom");
    EXPECT_EQ(*run("delete_modpack", R"({"id":"default-custom"})"), "null");
    EXPECT_EQ(store().active_modpack_id, "default-vulcan");

    // Import: local entries dropped, made active, empty names stay "Shared Modpack".
    const std::string payload = R"({"base":"sodium","performance_enabled":false,"dependency_overrides":{"p":"1"},"mods":[
        {"slug":"sodium","title":"sodium","enabled":false,"version_id":"v1"},
        {"slug":"local:x.jar","title":"x"},{"slug":"y","title":"y","local_file":"y.jar"}]})";
    // Of the three entries in the payload one has a "local:" slug and another a local_file; either
    // is enough to drop an entry, so one mod is left.
    auto imported = json::from_text<Modpack>(*run("import_shared_modpack", R"({"name":"Sodium","modpack":)" + payload + "}")).value();
    // The name is taken, so the import gets a number, where create_modpack would refuse it.
    EXPECT_EQ(imported.name, "Sodium 2");
    EXPECT_EQ(imported.base, ModpackBase::Sodium);
    ASSERT_EQ(imported.mods.size(), 1u);
    EXPECT_FALSE(imported.mods[0].enabled);
    EXPECT_EQ(imported.mods[0].version_id, "v1");
    EXPECT_EQ(store().active_modpack_id, imported.id);
    // The base from the payload is kept, and with base sodium an imported modpack cannot be
    // deleted, while default-custom above could.
    EXPECT_EQ(run("delete_modpack", R"({"id":")" + imported.id + "\"}").error(), "Default modpacks cannot be deleted");
    // A blank name becomes "Shared Modpack" and, unlike a given name, gets no number when taken:
    // two imports leave two modpacks of that name.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(run("import_shared_modpack", R"({"name":" ","modpack":)" + payload + "}"));
    int shared = 0;
    for (const auto& m : store().modpacks) shared += m.name == "Shared Modpack";
    EXPECT_EQ(shared, 2);
    const std::string name39(39, 'n');
    ASSERT_TRUE(run("create_modpack", R"({"name":")" + name39 + "\"}"));
    // The name is taken, so " 2" is added: 39 + 2 = 41 characters. The limit applies to the
    // numbered name too.
    EXPECT_EQ(run("import_shared_modpack", R"({"name":")" + name39 + R"(","modpack":)" + payload + "}").error(),
              "Name is too long (max. 40 characters)");
}

TEST_F(ModpackCommands, EntriesPinsAndBundle) {
    // An open JSON object; each call appends its remaining keys and the closing brace.
    const std::string sodium = R"({"modpackId":"default-sodium")";
    // iris is already in the modpack, so the call succeeds without adding or replacing an entry.
    EXPECT_EQ(*run("add_mod_to_modpack", sodium + R"(,"modEntry":{"slug":"iris","title":"Other","enabled":false}})"), "null");
    // An entry may also be sent as an array in field order; the false in fourth place is enabled.
    EXPECT_EQ(*run("add_mod_to_modpack", sodium + R"(,"modEntry":["lithium","Lithium",null,false]})"), "null");
    ASSERT_TRUE(run("set_mod_enabled", sodium + R"(,"slug":"sodium","enabled":false})"));
    ASSERT_TRUE(run("set_mod_version", sodium + R"(,"slug":"iris","versionId":"abc"})"));
    ASSERT_TRUE(run("set_dependency_override", sodium + R"(,"projectKey":"fabric-api","versionId":"9"})"));
    // Clearing a key that is not set is no error, and the fabric-api pin has to survive it.
    ASSERT_TRUE(run("clear_dependency_override", sodium + R"(,"projectKey":"absent"})"));
    ASSERT_TRUE(run("set_modpack_performance", sodium + R"(,"enabled":true})"));
    Modpack p = pack("default-sodium");
    ASSERT_EQ(p.mods.size(), 3u);
    EXPECT_EQ(p.mods[1].title, "Iris");  // an existing slug keeps its entry
    EXPECT_EQ(p.mods[1].version_id, "abc");
    EXPECT_FALSE(p.mods[0].enabled);
    EXPECT_EQ(p.dependency_overrides.at("fabric-api"), "9");

    auto bundled = mods_with_performance_bundle(p);
    // The modpack's three entries keep their places and six from the bundle follow. A second
    // lithium would make ten.
    ASSERT_EQ(bundled.size(), 3u + 6u);
    EXPECT_FALSE(bundled[2].enabled);  // "lithium" stays as the modpack has it
    EXPECT_EQ(bundled.back().slug, "c2me-fabric");
    p.performance_enabled = false;
    // p is a local copy, so the switch is off here and not in the store; the list then comes back
    // unchanged.
    EXPECT_EQ(mods_with_performance_bundle(p), p.mods);

    // A null versionId takes away the pin set above.
    ASSERT_TRUE(run("set_mod_version", sodium + R"(,"slug":"iris","versionId":null})"));
    ASSERT_TRUE(run("remove_mod_from_modpack", sodium + R"(,"slug":"absent"})"));
    ASSERT_TRUE(run("remove_mod_from_modpack", sodium + R"(,"slug":"lithium"})"));
    p = pack("default-sodium");
    EXPECT_EQ(p.mods.size(), 2u);
    EXPECT_FALSE(p.mods[1].version_id);
    // An absent version is saved as an explicit null, not left out.
    EXPECT_NE(read_file(mods_store_path())->find("\"version_id\": null"), std::string::npos);

    // The modpack is passed whole and need not be in the store; mods and dependency_overrides may
    // be missing from it.
    auto folder = run("get_modpack_folder", R"({"modpack":{"id":"x","name":"Fast Pack","base":"custom","performance_enabled":true},"mcVersion":"1.21.1"})");
    ASSERT_TRUE(folder) << folder.error();
    // The slug of the name, then -performance because the switch is on, then the version with
    // dashes for dots: "Fast Pack" and 1.21.1 give fast-pack-performance-1-21-1.
    const fs::path expected = active_game_dir() / "quorvane-mods" / "fast-pack-performance-1-21-1";
    EXPECT_EQ(*folder, json::to_compact(expected.string()));
    // Asking for the folder also creates it.
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(ModpackCommands, LocalModsLifeCycle) {
    const std::string jar = test::make_zip({{"fabric.mod.json", R"({"name":"Fancy Mod"})"}});
    const std::string plain = test::make_zip({{"readme.txt", "x"}});
    // id and name go into the JSON as they are, so the caller has to escape them.
    auto import = [&](const std::string& id, const std::string& name, const std::string& bytes) {
        return run("import_local_mod", R"({"modpackId":")" + id + R"(","filename":")" + name + R"(","dataBase64":")" +
                                           base64::encode(bytes) + "\"}");
    };
    const std::string custom = create_modpack("Locals").value().id;
    // After the C++ and JSON escapes this is C:\Users\me\Sodium.JAR. The import keeps the last
    // part only, with backslashes as separators, so the next import of Sodium.JAR meets a taken
    // name.
    auto first = import(custom, "C:\\\\Users\\\\me\\\\Sodium.JAR", jar);
    ASSERT_TRUE(first) << first.error();
    auto second = json::from_text<ModEntry>(*import(custom, "Sodium.JAR", plain)).value();
    EXPECT_EQ(json::from_text<ModEntry>(*first)->title, "Fancy Mod");
    // The number goes before the extension, whose case is kept, and the slug follows the final
    // file name.
    EXPECT_EQ(second.slug, "local:Sodium (2).JAR");
    EXPECT_EQ(second.title, "Sodium");  // no metadata: the stem
    ASSERT_TRUE(import(custom, "quilt.jar", test::make_zip({{"quilt.mod.json", R"({"name":"Q"})"}})));
    EXPECT_EQ(pack(custom).mods.size(), 3u);

    // Named are jars that exist and have no mod metadata: quilt.jar counts as a mod, and gone.jar
    // is skipped.
    EXPECT_EQ(*run("filter_non_fabric_local_mods", R"({"modpackId":")" + custom +
                                                       R"(","filenames":["quilt.jar","Sodium (2).JAR","gone.jar","Sodium.JAR"]})"),
              R"(["Sodium (2).JAR"])");

    // Sync copies into an install folder; a same-size target with other bytes is replaced.
    const fs::path install = active_game_dir() / "quorvane-mods" / "locals-1-21";
    ASSERT_TRUE(create_dirs(install));
    // The same length as the source, so comparing sizes alone would leave the wrong bytes in
    // place.
    ASSERT_TRUE(write_file_atomic(install / "quilt.jar", std::string(fs::file_size(local_mods_dir(custom).value() / "quilt.jar"), 'z')));
    // A missing jar and a name that climbs out are passed over, and the call still succeeds.
    EXPECT_EQ(*run("sync_local_mods", R"({"modpackId":")" + custom + R"(","folder":)" + json::to_compact(install.string()) +
                                          R"(,"filenames":["Sodium.JAR","quilt.jar","../modpacks.json","gone.jar"]})"),
              "null");
    EXPECT_EQ(*read_file(install / "Sodium.JAR"), jar);
    EXPECT_EQ(read_file(install / "quilt.jar"), read_file(local_mods_dir(custom).value() / "quilt.jar"));
    EXPECT_FALSE(path_exists(install / "gone.jar"));

    // Clone copies the named files; removing a local mod deletes its copies.
    auto clone = clone_modpack(custom).value();
    EXPECT_TRUE(path_exists(local_mods_dir(clone.id).value() / "Sodium.JAR"));
    EXPECT_EQ(clone.mods[0].slug, "local:Sodium.JAR");
    // The modpack is called Locals, so locals-1-21 is one of its install folders and loses its
    // copy too. The clone's jar is a separate file and stays.
    ASSERT_TRUE(run("remove_mod_from_modpack", R"({"modpackId":")" + custom + R"(","slug":"local:Sodium.JAR"})"));
    EXPECT_FALSE(path_exists(local_mods_dir(custom).value() / "Sodium.JAR"));
    EXPECT_FALSE(path_exists(install / "Sodium.JAR"));
    EXPECT_TRUE(path_exists(local_mods_dir(clone.id).value() / "Sodium.JAR"));

    // Cut and paste through the clipboard folder: staging twice numbers the copy.
    auto staged = json::from_text<ModEntry>(*run("stage_local_mod_for_clipboard",
                                                 R"({"modpackId":")" + custom + R"(","localFilename":"quilt.jar"})"))
                      .value();
    EXPECT_EQ(staged.slug, "local:staged:quilt.jar");
    EXPECT_EQ(staged.title, "Q");
    EXPECT_EQ(json::from_text<ModEntry>(*run("stage_local_mod_for_clipboard",
                                             R"({"modpackId":")" + custom + R"(","localFilename":"quilt.jar"})"))
                  ->local_file,
              "quilt (2).jar");
    // Adopting moves the jar: it leaves the clipboard folder and gets a free name in the target.
    auto adopted = json::from_text<ModEntry>(*run("adopt_staged_local_mod",
                                                  R"({"targetModpackId":")" + clone.id + R"(","stagedFilename":"quilt.jar"})"))
                       .value();
    EXPECT_EQ(adopted.local_file, "quilt (2).jar");  // the clone already holds a quilt.jar
    EXPECT_FALSE(path_exists(clipboard_mods_dir() / "quilt.jar"));
    // Copies the file and returns an entry for it, but adding that entry to the modpack is left to
    // a further call.
    auto copied = json::from_text<ModEntry>(*run("copy_local_mod_to_modpack", R"({"sourceModpackId":")" + custom +
                                                                               R"(","targetModpackId":"default-custom","localFilename":"quilt.jar"})"))
                      .value();
    EXPECT_EQ(copied.slug, "local:quilt.jar");
    EXPECT_EQ(pack("default-custom").mods.size(), 0u);  // the store is not changed

    // A hand-edited entry whose file name leads elsewhere is skipped.
    ASSERT_TRUE(update_mods_store([&](ModsStore& s) -> std::expected<void, std::string> {
        // Planted straight in the store, past the commands. Taken from the modpack's folder under
        // local-mods, this path climbs to the app data folder, so a removal that followed it could
        // delete a file that is no local mod.
        ModEntry e = new_mod_entry("local:evil", "Evil");
        e.local_file = "../../modpacks.json";
        find_modpack(s, custom)->mods.push_back(e);
        return {};
    }));
    ASSERT_TRUE(run("remove_mod_from_modpack", R"({"modpackId":")" + custom + R"(","slug":"local:evil"})"));
    EXPECT_TRUE(path_exists(mods_store_path()));
    // A name without an extension gets .jar.
    EXPECT_EQ(unique_local_mod_path("/f", "mymod").string(), "/f/mymod.jar");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Removing a local mod reaches the install folders named for its modpack as
// it is now ("<slug>[-performance]-<version>"), whole names only: never those
// of another modpack whose names start alike or fit as well.
TEST_F(ModpackCommands, RemovingALocalModCleansItsOwnInstallFoldersOnly) {
    // The slugs are ab, a-b and a-performance-x, and each starts like the slug a of the modpack
    // under test.
    for (const char* other : {"ab", "a b", "a performance x"}) ASSERT_TRUE(create_modpack(other));
    const std::string id = create_modpack("a").value().id;
    const fs::path root = active_game_dir() / "quorvane-mods";
    struct Case {
        bool performance;
        std::vector<std::string> reached, untouched;
    };
    // a-performance-x-1-21 is the hard one. For modpack a it could be read as -performance with
    // version x-1-21, but it also fits "a performance x" with version 1-21, so it must stay. A
    // folder without a version, such as a or a-performance, is not matched. With the switch on,
    // a-1-21 stays, because the names follow the present setting.
    const std::vector<Case> cases{
        {false,
         {"a-1-21", "a-1-20-1", "a-24w14a"},
         {"ab-1-21", "ab-performance-1-21", "a", "ab", "a-b-1-21", "a-performance-x-1-21", "abc-1-21"}},
        {true,
         {"a-performance-1-21", "a-performance-1-20"},
         {"a-1-21", "ab-performance-1-21", "a-performancex-1-21", "a-performance", "a-performance-x-1-21"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.performance);
        // Has to be set before the removal, which goes by it to tell which folders are the
        // modpack's own.
        ASSERT_TRUE(set_modpack_performance(id, c.performance));
        ModEntry local = new_mod_entry("local:x.jar", "X");
        local.local_file = "x.jar";
        ASSERT_TRUE(add_mod_to_modpack(id, local));
        ASSERT_TRUE(add_mod_to_modpack(id, local));  // no second entry
        ASSERT_TRUE(write_file_atomic(local_mods_dir(id).value() / "x.jar", "x"));
        // Both groups get the same jar, so the folder name alone decides which copies go. The
        // second round also refills a-1-21, which the first one emptied.
        for (const auto& list : {c.reached, c.untouched})
            for (const auto& folder : list) {
                ASSERT_TRUE(create_dirs(root / folder));
                ASSERT_TRUE(write_file_atomic(root / folder / "x.jar", "x"));
            }
        ASSERT_TRUE(remove_mod_from_modpack(id, "local:x.jar"));
        // Empty after one removal, which also shows that the repeated add made no second entry.
        EXPECT_TRUE(pack(id).mods.empty());
        EXPECT_FALSE(path_exists(local_mods_dir(id).value() / "x.jar"));
        for (const auto& folder : c.reached) EXPECT_FALSE(path_exists(root / folder / "x.jar")) << folder;
        for (const auto& folder : c.untouched) EXPECT_TRUE(path_exists(root / folder / "x.jar")) << folder;
    }
}

// A copy in an install folder counts as current only with the same bytes:
// a changed jar of the same size is copied again, whatever its size.
TEST_F(ModpackCommands, SyncCopiesALocalModWhoseBytesChanged) {
    const std::string id = create_modpack("Sync").value().id;
    const fs::path source_dir = local_mods_dir(id).value();
    const fs::path install = active_game_dir() / "quorvane-mods" / "sync-1-21";
    ASSERT_TRUE(create_dirs(install));
    // A day back, so that a rewrite of same.jar would show in its time.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    // Besides small sizes, these lie just below, at and just above 65536, where a block-wise
    // comparison could slip; 300000 is four such blocks and 37856 bytes.
    for (size_t size : {size_t{1}, size_t{4096}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, 'a');
        // The letters repeat every 26 bytes, which divides neither 4096 nor 65536, so neighbouring
        // blocks of those sizes differ. The size shifts the start: for size 1 the byte is 'a' + 1
        // = 'b'.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + size) % 26);
        std::string last_byte_changed = bytes, first_byte_changed = bytes;
        // Flipping the lowest bit is sure to change the byte and keeps the length: 'b' becomes
        // 'c'. At size 1 both variants are the same.
        last_byte_changed.back() ^= 1;
        first_byte_changed.front() ^= 1;
        ASSERT_TRUE(write_file_atomic(source_dir / "same.jar", bytes));
        ASSERT_TRUE(write_file_atomic(install / "same.jar", bytes));
        fs::last_write_time(install / "same.jar", old_time);
        // last.jar and first.jar differ from their targets in one byte at either end, so a
        // comparison that skips the tail or the head is caught.
        ASSERT_TRUE(write_file_atomic(source_dir / "last.jar", last_byte_changed));
        ASSERT_TRUE(write_file_atomic(install / "last.jar", bytes));
        ASSERT_TRUE(write_file_atomic(source_dir / "first.jar", first_byte_changed));
        ASSERT_TRUE(write_file_atomic(install / "first.jar", bytes));
        // The target is a true prefix of the source, so comparing only the shared length would
        // call them equal.
        ASSERT_TRUE(write_file_atomic(source_dir / "grown.jar", bytes + "!"));
        ASSERT_TRUE(write_file_atomic(install / "grown.jar", bytes));
        ASSERT_TRUE(write_file_atomic(source_dir / "new.jar", bytes));
        // The round before left a copy here; removing it makes the target missing again. In the
        // first round there is nothing to remove, which is no error.
        fs::remove(install / "new.jar");
        // A link to a file with the same bytes is replaced by a file of its own.
        ASSERT_TRUE(write_file_atomic(source_dir / "linked.jar", bytes));
        ASSERT_TRUE(write_file_atomic(home().root() / "elsewhere.jar", bytes));
        // create_symlink fails if the name exists, and the round before left a regular file under
        // it.
        fs::remove(install / "linked.jar");
        fs::create_symlink(home().root() / "elsewhere.jar", install / "linked.jar");

        ASSERT_TRUE(sync_local_mods(id, install, {"same.jar", "last.jar", "first.jar", "grown.jar", "new.jar", "linked.jar"}));
        for (const char* name : {"same.jar", "last.jar", "first.jar", "grown.jar", "new.jar", "linked.jar"})
            EXPECT_EQ(read_file(install / name), read_file(source_dir / name)) << name;
        EXPECT_EQ(fs::last_write_time(install / "same.jar"), old_time);  // an equal copy is left alone
        EXPECT_FALSE(fs::is_symlink(install / "linked.jar"));
        // The file the link pointed to must survive with its bytes: the link is replaced, not its
        // target.
        EXPECT_EQ(read_file(home().root() / "elsewhere.jar"), bytes);
    }
}

}  // namespace
}  // namespace qv
