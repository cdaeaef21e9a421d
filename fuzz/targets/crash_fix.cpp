// Repair batches as the crash-analysis service may send them (a JSON array of
// steps), carried out on a fresh data folder with two game directories, then
// undone. Only the data folders may change, and the undo gives back the
// stored settings, modpacks and game directories byte for byte. Steps that
// name a Java program are left out: checking one runs it.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <variant>

#include "crash_fix/crash_fix_executor.h"
#include "crash_fix/undo_history.h"
#include "mods/mods_store.h"
#include "platform/paths.h"
#include "platform/store_file.h"
#include "records/crash_fix.h"
#include "settings/instances.h"
#include "settings/settings_store.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// The stored files a batch may change, as bytes.
std::map<fs::path, std::string> stored() {
    std::map<fs::path, std::string> out;
    for (const fs::path& p : {qv::kevo_data_dir() / "settings.json", qv::mods_store_path(), qv::instances_path()})
        out[p] = qv::read_file(p).value_or("<missing>");
    return out;
}

// A new home: two game directories, stored settings and the built-in modpacks.
void fresh_home() {
    const fs::path& home = qv::fuzz::private_home();
    for (const char* sub : {".local", ".cache", ".config", ".minecraft", "second"}) {
        std::error_code ec;
        fs::remove_all(home / sub, ec);
    }
    for (const char* sub : {".local/share", ".cache", ".config", ".local/state"}) fs::create_directories(home / sub);
    qv::InstancesConfig cfg = qv::default_instances();
    cfg.instances.push_back({"second", "Second", (home / "second").string()});
    if (!qv::save_instances(cfg)) std::abort();
    qv::Settings settings = qv::load_settings();
    settings.selected_version = "1.20.1";
    settings.version_jvm_args["1.20.1"] = "-Xss2m";
    if (!qv::save_settings(settings) || !qv::load_mods_store()) std::abort();
    fs::create_directories(qv::paths::app_data_dir() / "versions" / "1.20.1");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path& home = qv::fuzz::private_home();
    // Beside the data folders, never to be touched.
    fs::create_directories(home / "keep");
    if (!qv::write_file_atomic(home / "keep" / "file", "kept")) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = qv::json::parse(qv::fuzz::text(data, size));
    if (!value) return 0;
    auto steps = qv::crash_fix_commands_from_value(*value);
    if (!steps) return 0;
    std::erase_if(*steps, [](const qv::CrashFixCommand& step) {
        const auto* java = std::get_if<qv::fix::SetJavaExecutable>(&step);
        return java && java->path;
    });

    static qv::fuzz::NullShell shell;
    qv::AppContext app{shell};
    fresh_home();
    const auto before = stored();
    const auto result = qv::execute_crash_fix_commands(app, *steps);
    if (qv::read_file(qv::fuzz::private_home() / "keep" / "file").value_or("") != "kept") std::abort();
    if (!result) {
        if (stored() != before) std::abort();  // nothing applied, nothing changed
        return 0;
    }
    if (!result->undo_id) std::abort();
    if (const auto undone = qv::undo_crash_fix(app, *result->undo_id); !undone || stored() != before) std::abort();
    return 0;
}
