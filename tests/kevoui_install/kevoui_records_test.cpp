// The interface mod's records, name rules, times and reinstall reasons.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kevoui_install/kevoui_install.h"
#include "kit/temp_home.h"
#include "mods/mod_install.h"
#include "platform/digest.h"
#include "platform/store_file.h"
#include "records/kevoui.h"

namespace qv {
namespace {

// The expected text is compared byte for byte, so key order, two-space indentation and the
// explicit nulls are all part of the file format. Reordering or dropping a key in the serializer
// fails here even if the parser would still accept the result.
TEST(KevoUiRecords, StateFileForms) {
    // Only the three required keys: minecraft "", the rest absent; written
    // back with all eight keys.
    auto s = parse_kevoui_install_state_json(R"({"version":"1.0","filename":"kevoui.jar","source":"x","extra":1})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->minecraft, "");
    EXPECT_FALSE(s->last_updated);
    // The unknown key "extra" is accepted on reading but not carried through, so a rewrite drops
    // it.
    EXPECT_EQ(serialize_kevoui_install_state(*s),
              "{\n  \"version\": \"1.0\",\n  \"last_updated\": null,\n  \"uploaded_at\": null,\n"
              "  \"downloaded_at\": null,\n  \"filename\": \"kevoui.jar\",\n  \"minecraft\": \"\",\n"
              "  \"source\": \"x\",\n  \"sha256\": null\n}");
    // Read, write, read, write gives the same text; a stamp that is no time
    // stays as it was.
    KevoUiInstallState full{"2", "2024-05-01T10:00:00Z", std::nullopt, "not a time", "kevoui-2.jar", "1.21",
                            "kevolauncher", std::string(64, 'a')};
    const std::string text = serialize_kevoui_install_state(full);
    auto back = parse_kevoui_install_state_json(text);
    ASSERT_TRUE(back);
    // Comparing the records catches a field lost or altered in reading; comparing the texts
    // afterwards catches a writer that is not stable.
    EXPECT_EQ(*back, full);
    EXPECT_EQ(serialize_kevoui_install_state(*back), text);

    // An array is read by position, and the reported length is the zero-based place of the first
    // required element that is missing, not the number of elements given. Three elements leave out
    // place 3, which may be absent, so the error falls on filename at place 4; five leave out
    // minecraft at place 5 and fail on source at place 6.
    const std::vector<std::pair<std::string, std::string>> refused{
        {R"({"version":"1","filename":"k.jar"})", "missing field `source`"},
        {R"({"version":"1","filename":"k.jar","source":"x","minecraft":null})", "invalid type"},
        {R"([])", "invalid length 0, expected struct KevoUiInstallState with 8 elements"},
        {R"(["1",null,null])", "invalid length 4, expected struct KevoUiInstallState with 8 elements"},
        {R"(["1",null,null,null,"k.jar"])", "invalid length 6, expected struct KevoUiInstallState with 8 elements"},
        {R"({"version":"1","filename":"k.jar","source":"x"} x)", "trailing characters"},
    };
    // Each message is matched as a substring, so the parser may add text such as a position around
    // it.
    for (const auto& [json_text, error] : refused) {
        auto r = parse_kevoui_install_state_json(json_text);
        ASSERT_FALSE(r) << json_text;
        EXPECT_NE(r.error().find(error), std::string::npos) << json_text << " -> " << r.error();
    }
    // With seven elements only the last one, sha256, is missing, and it may be absent.
    auto seven = parse_kevoui_install_state_json(R"(["1",null,null,null,"k.jar","1.21","x"])");
    ASSERT_TRUE(seven) << seven.error();
    EXPECT_FALSE(seven->sha256);
}

TEST(KevoUiRecords, StoreSpecResultAndProgress) {
    // A missing map reads as empty, while an explicit null is an error. One incomplete entry, here
    // without filename and source, makes the whole store fail to parse.
    auto empty = parse_kevoui_external_app_store_json("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->by_minecraft.empty());
    EXPECT_FALSE(parse_kevoui_external_app_store_json(R"({"by_minecraft":null})"));
    EXPECT_FALSE(parse_kevoui_external_app_store_json(R"({"by_minecraft":{"1.21":{"version":"1"}}})"));

    // The extra text is spliced in before the closing brace, so it must be empty or start with a
    // comma. The parse result is dereferenced unchecked, so the combined text has to be valid
    // JSON; only the conversion to a spec may fail.
    auto spec = [](const std::string& extra) {
        return json::from_value<KevoUiExternalSpec>(*json::parse(
            R"({"version":"1","filename":"kevoui.jar","url":"u","minecraft":"1.21")" + extra + "}"));
    };
    EXPECT_FALSE(spec(R"(,"size":-1)"));
    EXPECT_FALSE(spec(R"(,"size":1.5)"));
    ASSERT_TRUE(spec(R"(,"size":null)"));
    EXPECT_FALSE(spec(R"(,"size":null)")->size);
    // This is 2^64 - 1, which a double cannot hold exactly, so the number must stay an integer all
    // the way from the text to the field.
    EXPECT_EQ(spec(R"(,"size":18446744073709551615)")->size, std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(spec("")->sha256);
    // Here minecraft is required, unlike in the state file, where a missing one reads as "".
    EXPECT_FALSE(json::from_value<KevoUiExternalSpec>(*json::parse(R"({"version":"1","filename":"k","url":"u"})")));

    EXPECT_EQ(serialize_kevoui_ensure_result({KevoUiEnsureStatus::Failed, std::nullopt, "1", "boom", std::nullopt,
                                              std::nullopt}),
              R"({"status":"failed","filename":null,"version":"1","error":"boom","last_updated":null,"downloaded_at":null})");
    // The progress is a float and must print in its short form; widened to double first, 0.85f
    // would come out as 0.8500000238418579.
    EXPECT_EQ(serialize_kevoui_progress({"verify", "kevoui.jar", std::nullopt, 5, std::nullopt, 0.85f}),
              R"({"phase":"verify","filename":"kevoui.jar","version":null,"downloaded":5,"total":null,"progress":0.85})");
    // JSON has no NaN, so it is written as null to keep the line parseable.
    EXPECT_EQ(serialize_kevoui_progress({"download", "k.jar", "1", 0, 9, std::nanf("")}),
              R"({"phase":"download","filename":"k.jar","version":"1","downloaded":0,"total":9,"progress":null})");
}

TEST(KevoUiNames, Rules) {
    // The columns are the name, the jar-name result and the safety result. The jar-name rule looks
    // at the start and the ending in any letter case, so it lets separators, ".." and a NUL byte
    // in the middle pass; the safety rule refuses those. The last name is built with its length, 6
    // + 1 + 4 = 11, because a plain literal would end at the NUL.
    for (auto [name, jar, safe] : std::vector<std::tuple<std::string, bool, bool>>{
             {"KevoUI-2.1+1.21.jar", true, true},
             {"kevoui.JAR", true, true},
             {" kevoui-1.0.jar ", false, true},  // trimmed by the safety rule only
             {"my-kevoui.jar", false, false},
             {"kevoui-1.0.jar.disabled", false, false},
             {"", false, false},
             {"kevoui..jar", true, false},
             {"kevoui/x.jar", true, false},
             {"kevoui\\x.jar", true, false},
             {"../kevoui.jar", false, false},
             {std::string("kevoui\0.jar", 11), true, false},
         }) {
        EXPECT_EQ(is_kevoui_jar_name(name), jar) << name;
        EXPECT_EQ(is_safe_kevoui_filename(name), safe) << name;
    }
    const std::string upper(64, 'A');
    // Surrounding whitespace is trimmed and letters are lowered, so digests can be compared as
    // plain strings. Anything but exactly 64 hex digits gives no value.
    EXPECT_EQ(normalize_sha256("  " + upper + " \n"), std::string(64, 'a'));
    EXPECT_FALSE(normalize_sha256(std::string(63, 'a')));
    EXPECT_FALSE(normalize_sha256(std::string(65, 'a')));
    EXPECT_FALSE(normalize_sha256(std::string(63, 'a') + "g"));
    EXPECT_FALSE(normalize_sha256(""));

    const fs::path cache = "/c";
    EXPECT_EQ(kevoui_version_cache_dir(cache, "1.21.1"), cache / "1.21.1");
    // Trimming comes first, so the outer spaces leave no underscores; the inner spaces and the
    // slash then become one each, which keeps the result a single folder name.
    EXPECT_EQ(kevoui_version_cache_dir(cache, " 1.20 pre 2/x "), cache / "1.20_pre_2_x");
    EXPECT_EQ(kevoui_version_cache_dir(cache, "  "), cache / "unknown");
    // The accented letter takes two bytes in UTF-8 but gives one underscore: replacement goes by
    // character, not by byte.
    EXPECT_EQ(kevoui_version_cache_dir(cache, "1.21-\u00e9"), cache / "1.21-_");
    EXPECT_EQ(kevoui_version_cache_dir(cache, ".."), cache / "__");  // never the parent folder

    // Case, outer spaces and trailing separators are removed, so different spellings of one folder
    // get the same key. Backslashes inside the path are kept, not turned into slashes.
    EXPECT_EQ(kevoui_folder_lock_key(" /Games/Mods// "), "/games/mods");
    EXPECT_EQ(kevoui_folder_lock_key("C:\\Games\\Mods\\"), "c:\\games\\mods");
    EXPECT_EQ(kevoui_folder_lock_key("///"), "");
}

TEST(KevoUiNames, TimesAndReasons) {
    EXPECT_EQ(parse_rfc3339_ms("2024-05-01T12:00:00+02:00"), parse_rfc3339_ms("2024-05-01T10:00:00Z"));
    // Outer spaces, a space in place of the T, a lower-case z and a fraction are all accepted; .5
    // adds 500 ms.
    EXPECT_EQ(parse_rfc3339_ms(" 2024-05-01 10:00:00.5z "), *parse_rfc3339_ms("2024-05-01T10:00:00Z") + 500);
    EXPECT_EQ(parse_rfc3339_ms("1970-01-01T00:00:01Z"), 1000);
    for (const char* bad : {"2024-05-01", "2024-05-01T10:00:00", "2024-02-30T10:00:00Z", "", "2024-05-01T25:00:00Z"})
        EXPECT_FALSE(parse_rfc3339_ms(bad)) << bad;
    const std::string now = utc_now_rfc3339();
    // Whole seconds with a Z: 10 characters of date, the T, 8 of time and the Z make 20.
    EXPECT_EQ(now.size(), 20u);
    EXPECT_TRUE(parse_rfc3339_ms(now)) << now;

    test::TempHome home;
    const fs::path jar = home.root() / "kevoui.jar";
    ASSERT_TRUE(write_file_atomic(jar, "jar"));
    // Size and digest match the file just written, so the file check passes and the reasons below
    // come from comparing the state with the spec. The spec's stamp is one second later than the
    // older stamp used in the states.
    KevoUiExternalSpec spec{"1.1", "2024-05-01T10:00:01Z", "kevoui.jar", "u", 3, sha256_hex("jar"), "1.21"};
    auto state = [](std::string version, std::optional<std::string> last, std::optional<std::string> uploaded = {}) {
        return std::optional<KevoUiInstallState>(
            KevoUiInstallState{version, last, uploaded, std::nullopt, "kevoui.jar", "1.21", "kevolauncher", {}});
    };
    // The version differs as well, yet the newer time is the reason given: times are compared
    // before versions.
    EXPECT_EQ(kevoui_reinstall_reason(state("1.0", "2024-05-01T10:00:00Z"), spec, jar), "API last_updated ist neuer");
    // When both times can be read they decide alone. Equal stamps mean no reinstall, although 1.0
    // and 1.1 differ.
    EXPECT_EQ(kevoui_reinstall_reason(state("1.0", "2024-05-01T10:00:01Z"), spec, jar), std::nullopt);
    EXPECT_EQ(kevoui_reinstall_reason(state("1.0", std::nullopt), spec, jar), "Version hat sich ge\u00e4ndert");
    // With neither a time nor a version in the state there is nothing to compare, so the jar is
    // kept.
    EXPECT_EQ(kevoui_reinstall_reason(state("", std::nullopt), spec, jar), std::nullopt);
    // A blank last_updated does not fall back to uploaded_at.
    EXPECT_EQ(kevoui_reinstall_reason(state("1.0", "", "2024-05-01T10:00:00Z"), spec, jar),
              "Version hat sich ge\u00e4ndert");
    // The versions are equal and last_updated is absent, so uploaded_at stands in and is one
    // second older than the spec.
    EXPECT_EQ(kevoui_reinstall_reason(state("1.1", std::nullopt, "2024-05-01T10:00:00Z"), spec, jar),
              "API last_updated ist neuer");
    // Right size, wrong content: not current.
    ASSERT_TRUE(write_file_atomic(jar, "JAR"));
    // Version and stamp both match the spec here, so only the digest of the file can give this
    // reason.
    EXPECT_EQ(kevoui_reinstall_reason(state("1.1", "2024-05-01T10:00:01Z"), spec, jar),
              "lokale KevoUI-Datei fehlt oder ist korrupt");
    spec.size = 0;  // no size: any non-empty file passes the size test
    EXPECT_TRUE(kevoui_jar_size_ok(jar, spec));
    // Skipping the size test does not skip the digest, and the file still holds "JAR".
    EXPECT_FALSE(local_kevoui_jar_ok(jar, spec));
}

TEST(KevoUiFiles, StateFilesStoreFirst) {
    test::TempHome home;
    const fs::path folder = home.root() / "mods";
    ASSERT_TRUE(create_dirs(folder));
    KevoUiInstallState mine{"1", std::nullopt, std::nullopt, std::nullopt, "kevoui-1.jar", "1.21", "kevolauncher", {}};
    KevoUiInstallState other = mine;
    // The two records differ only in version, which is how the loads below show which file
    // answered.
    other.version = "9";
    ASSERT_TRUE(save_kevoui_install_state(folder, mine));
    EXPECT_EQ(load_kevoui_install_state(folder, "1.21"), mine);
    // The store's entry wins over the folder's file ...
    ASSERT_TRUE(write_file_atomic(folder / ".quorvane-kevoui.json", serialize_kevoui_install_state(other)));
    EXPECT_EQ(load_kevoui_install_state(folder, "1.21"), mine);
    // ... the folder's file stands in when the store has no entry (whatever
    // its game version) or does not read as a whole.
    EXPECT_EQ(load_kevoui_install_state(folder, "1.20"), other);
    // The 1.19 entry lacks required fields, so the good 1.21 entry beside it is lost too and the
    // folder's file answers.
    ASSERT_TRUE(write_file_atomic(kevoui_external_state_path(),
                                  R"({"by_minecraft":{"1.21":)" + serialize_kevoui_install_state(mine) +
                                      R"(,"1.19":{"version":"x"}}})"));
    EXPECT_EQ(load_kevoui_install_state(folder, "1.21"), other);
    // Saving over a store that does not read keeps only the new entry.
    ASSERT_TRUE(save_kevoui_install_state(folder, mine));
    // The store is parsed directly because a load could fall back to the folder's file and hide a
    // store that was not repaired.
    auto store = parse_kevoui_external_app_store_json(*read_file(kevoui_external_state_path()));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->by_minecraft.size(), 1u);

    clear_kevoui_install_state(folder, "1.21");
    // Getting nothing proves that clearing removes the folder's file as well, since it would
    // otherwise stand in for the missing entry.
    EXPECT_FALSE(load_kevoui_install_state(folder, "1.21"));
    EXPECT_EQ(read_file(kevoui_external_state_path()), "{\n  \"by_minecraft\": {}\n}");
}

TEST(KevoUiFiles, VerifyOrderAndPlacing) {
    test::TempHome home;
    const fs::path dir = home.root() / "d";
    ASSERT_TRUE(create_dirs(dir));
    ASSERT_TRUE(write_file_atomic(dir / "empty", ""));
    ASSERT_TRUE(write_file_atomic(dir / "f", "abc"));
    // Size and digest start absent and are filled in step by step, so each refusal below is
    // reached in turn.
    KevoUiExternalSpec spec{"1", std::nullopt, "kevoui.jar", "u", std::nullopt, std::nullopt, "1.21"};
    EXPECT_EQ(verify_kevoui_download(dir / "empty", spec, std::nullopt).error(), "Downloaded KevoUI file is empty");
    EXPECT_EQ(verify_kevoui_download(dir / "f", spec, std::nullopt).error(), "KevoUI download refused: missing SHA256");
    spec.size = 4;
    // The digest is still missing at this point, yet the size is what gets reported: emptiness and
    // size are tested before the digest.
    EXPECT_EQ(verify_kevoui_download(dir / "f", spec, std::nullopt).error(), "KevoUI size mismatch: expected 4, got 3");
    spec.size = 3;
    spec.sha256 = " " + sha256_hex("abc") + " ";
    EXPECT_TRUE(verify_kevoui_download(dir / "f", spec, std::nullopt));
    // The spec's own digest matches "abc", so the refusal comes from the digest passed as the
    // third argument.
    EXPECT_EQ(verify_kevoui_download(dir / "f", spec, sha256_hex("abd")).error(), "KevoUI SHA256 mismatch");
    EXPECT_FALSE(verify_kevoui_download(dir / "missing", spec, std::nullopt));

    // Same path: nothing happens, the file stays.
    EXPECT_TRUE(link_or_copy_file(dir / "f", dir / "." / "f"));
    EXPECT_EQ(read_file(dir / "f"), "abc");
    // The folder "sub" does not exist yet; the call has to create it.
    ASSERT_TRUE(link_or_copy_file(dir / "f", dir / "sub" / "g"));
    EXPECT_EQ(read_file(dir / "sub" / "g"), "abc");
    EXPECT_EQ(read_file(dir / "f"), "abc");

    // Two successive builds in one cache folder leave only the newer one.
    const fs::path cache = home.root() / "cache" / "1.21";
    ASSERT_TRUE(write_file_atomic(dir / "kevoui-1.jar", "one"));
    ASSERT_TRUE(write_file_atomic(dir / "kevoui-2.jar", "two!"));
    KevoUiExternalSpec one{"1", std::nullopt, "kevoui-1.jar", "u", 3, sha256_hex("one"), "1.21"};
    KevoUiExternalSpec two{"2", std::nullopt, "kevoui-2.jar", "u", 4, sha256_hex("two!"), "1.21"};
    ASSERT_TRUE(store_kevoui_in_cache(cache, one, dir / "kevoui-1.jar"));
    ASSERT_TRUE(store_kevoui_in_cache(cache, two, dir / "kevoui-2.jar"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache)) names.push_back(e.path().filename().string());
    // The full listing is compared, so a leftover temporary file would fail this just as an old
    // jar would.
    EXPECT_EQ(names, std::vector<std::string>{"kevoui-2.jar"});
    // A damaged cached copy of the right size is replaced by the good jar.
    ASSERT_TRUE(write_file_atomic(cache / "kevoui-2.jar", "bad!"));
    // "bad!" has the expected 4 bytes, so only the digest tells it apart. This second store also
    // relies on the first having left the source jar in place and on the damage to the cached name
    // not reaching it.
    ASSERT_TRUE(store_kevoui_in_cache(cache, two, dir / "kevoui-2.jar"));
    EXPECT_EQ(read_file(cache / "kevoui-2.jar"), "two!");
}

}  // namespace
}  // namespace qv
