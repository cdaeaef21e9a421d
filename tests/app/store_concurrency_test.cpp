// Several processes changing one store at once, as when the window and a
// terminal (or two terminals) run commands side by side: every change lands.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crash_fix/undo_history.h"
#include "kit/temp_home.h"
#include "mods/mods_store.h"
#include "platform/process.h"
#include "settings/settings_store.h"

#ifdef QUORVANE_CLI_PATH

namespace qv {
namespace {

using namespace std::chrono_literals;

class StoreConcurrency : public test::HomeTest {
protected:
    // Runs `runs_each` tool runs in each of `workers` parallel workers; the
    // arguments of run i of worker w come from `args(w, i)`. Fails the test on
    // any run that does not succeed.
    void run_side_by_side(const std::string& command, int workers, int runs_each,
                          const std::function<std::string(int, int)>& args) {
        std::mutex mutex;
        std::vector<std::string> failures;
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                for (int i = 0; i < runs_each; ++i) {
                    auto r = run_process(QUORVANE_CLI_PATH, {"invoke", command, args(w, i)}, {.timeout = 60s});
                    if (r && r->status.success()) continue;
                    std::lock_guard lock(mutex);
                    failures.push_back(r ? r->out + r->err : r.error());
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_TRUE(failures.empty()) << failures.size() << " runs failed, first: " << failures.front();
    }
};

TEST_F(StoreConcurrency, EveryModpackCreatedByParallelRunsIsKept) {
    ASSERT_TRUE(load_mods_store());
    constexpr int kWorkers = 6, kRuns = 15;
    run_side_by_side("create_modpack", kWorkers, kRuns, [](int w, int i) {
        return R"({"name":"w)" + std::to_string(w) + "-" + std::to_string(i) + R"("})";
    });
    auto store = load_mods_store();
    ASSERT_TRUE(store) << store.error();
    std::set<std::string> names;
    for (const auto& m : store->modpacks) names.insert(m.name);
    EXPECT_EQ(names.size(), 3u + kWorkers * kRuns);
    EXPECT_EQ(store->modpacks.size(), 3u + kWorkers * kRuns);
}

// Each run is a repair batch that sets its own version's JVM arguments:
// the settings must hold all of them afterwards.
TEST_F(StoreConcurrency, EverySettingsChangeOfParallelRunsIsKept) {
    ASSERT_TRUE(save_settings(load_settings()));
    constexpr int kWorkers = 6, kRuns = 10;
    run_side_by_side("execute_crash_fix_commands", kWorkers, kRuns, [](int w, int i) {
        return R"({"commands":[{"op":"set_jvm_args","version_id":"v)" + std::to_string(w) + "-" +
               std::to_string(i) + R"(","args":"-Xss1m"}]})";
    });
    EXPECT_EQ(load_settings().version_jvm_args.size(), size_t{kWorkers * kRuns});
}

// The history keeps ten entries, so the runs take entries out: each undo
// removes its own one of ten, and none may come back.
TEST_F(StoreConcurrency, EveryUndoOfParallelRunsLeavesTheHistory) {
    ASSERT_TRUE(load_mods_store());
    ASSERT_TRUE(save_settings(load_settings()));
    constexpr int kRounds = 4, kWorkers = 10;
    auto store = load_mods_store();
    ASSERT_TRUE(store);
    CrashFixUndoEntry entry;
    entry.applied_at = "1700000000";
    entry.settings_before = load_settings();
    entry.modpack_id_before = store->active_modpack_id;
    entry.modpack_before = *find_modpack(*store, store->active_modpack_id);
    entry.active_modpack_id_before = store->active_modpack_id;
    entry.instances_active_id_before = "default";
    for (int round = 0; round < kRounds; ++round) {
        std::vector<CrashFixUndoEntry> entries(kWorkers, entry);
        for (int i = 0; i < kWorkers; ++i) entries[i].id = "fix-" + std::to_string(i);
        ASSERT_TRUE(save_crash_fix_undo_store(entries));

        run_side_by_side("undo_crash_fix", kWorkers, 1,
                         [](int w, int) { return R"({"undoId":"fix-)" + std::to_string(w) + R"("})"; });
        ASSERT_EQ(load_crash_fix_undo_store().size(), 0u) << "round " << round;
    }
}

}  // namespace
}  // namespace qv

#endif
