// The launcher's stored files as they may be found on disk (written by an
// older or newer build, edited by hand, damaged). The first byte picks the
// store, the rest is the file, left in a fresh home and read through the
// store's own loader (older-build seeding, sealed tokens, normalisation):
//  - a file that does not read is kept aside byte for byte before anything
//    overwrites it;
//  - what loads, once saved, reads the same at every later load, and saving
//    it again changes nothing (no store drifts from one start to the next).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "auth/accounts/account_store.h"
#include "auth/accounts/skin_library.h"
#include "mods/mods_store.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "records/json.h"
#include "settings/instances.h"
#include "settings/settings_store.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

void fresh_home() {
    const fs::path& home = qv::fuzz::private_home();
    for (const char* sub : {".local", ".config", ".minecraft"}) {
        std::error_code ec;
        fs::remove_all(home / sub, ec);
    }
    for (const char* sub : {".local/share", ".config", ".local/state"}) fs::create_directories(home / sub);
}

void place(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    if (!qv::write_file_atomic(file, bytes)) std::abort();
}

// Some file beside `file` (itself or a kept copy) holds `bytes`.
void expect_kept(const fs::path& file, std::string_view bytes) {
    if (qv::read_file(file).value_or("") == bytes) return;
    for (const auto& copy : qv::kept_unreadable_copies(file))
        if (qv::read_file(copy).value_or("") == bytes) return;
    std::abort();
}

// Loads `file` holding `bytes`, then saves to `stored` and loads twice more:
// the last two loads read the same, and (unless the store seals its values
// afresh each time) the two saves write the same bytes.
template <class T, class Load, class Save>
void round_trip(const fs::path& file, const fs::path& stored, std::string_view bytes, bool same_bytes, Load load,
                Save save) {
    place(file, bytes);
    const auto first = load();
    expect_kept(file, bytes);
    if (!first || !save(*first)) return;  // a save may refuse, e.g. a value it cannot seal
    const std::string written = qv::read_file(stored).value_or("<missing>");
    const auto second = load();
    if (!second || !save(*second)) std::abort();
    if (same_bytes && qv::read_file(stored).value_or("<missing>") != written) std::abort();
    const auto third = load();
    if (!third || qv::json::to_compact<T>(*third) != qv::json::to_compact<T>(*second)) std::abort();
}

template <class T>
std::expected<T, std::string> always(T value) {
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes = qv::fuzz::text(data + 1, size - 1);
    fresh_home();
    const auto settings = [] { return always(qv::load_settings()); };
    const auto instances = [] { return always(qv::load_instances()); };
    const fs::path settings_file = qv::kevo_data_dir() / "settings.json";
    switch (data[0] % 6) {
    case 0: round_trip<qv::Settings>(settings_file, settings_file, bytes, true, settings, qv::save_settings); break;
    case 1:
        // An older build's settings, seeded into the game directory.
        round_trip<qv::Settings>(qv::paths::app_data_dir() / "settings.json", settings_file, bytes, true, settings,
                                 qv::save_settings);
        break;
    case 2:
        // Tokens are sealed with a fresh nonce on every save.
        round_trip<qv::AccountStore>(qv::accounts_file_path(), qv::accounts_file_path(), bytes, false,
                                     qv::load_account_store, qv::save_account_store);
        break;
    case 3:
        round_trip<qv::ModsStore>(qv::mods_store_path(), qv::mods_store_path(), bytes, true, qv::load_mods_store,
                                  qv::save_mods_store);
        break;
    case 4:
        round_trip<qv::InstancesConfig>(qv::instances_path(), qv::instances_path(), bytes, true, instances,
                                        qv::save_instances);
        break;
    default:
        round_trip<qv::LibraryStore>(qv::skin_library_file_path(), qv::skin_library_file_path(), bytes, true,
                                     qv::load_skin_library, qv::save_skin_library);
        break;
    }
    return 0;
}
