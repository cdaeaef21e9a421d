#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "social/social_caches.h"

namespace qv {
namespace {

// Back-to-back pushes land many to a millisecond; the mod and the page tell
// notifications apart by id, so no two may share one, whichever thread pushed.
TEST(ModNotifications, BackToBackPushesGetDistinctIdsOfTheTimeForm) {
    reset_social_caches_for_test();
    constexpr int kThreads = 4, kPerThread = 2000;
    std::vector<std::vector<ModNotification>> pushed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                pushed[t].push_back(push_mod_notification(
                    {.kind = "friend-online", .message = "hi", .invite_id = i % 2 ? std::optional<std::string>("inv") : std::nullopt}));
        });
    for (auto& th : threads) th.join();

    std::set<std::string> ids;
    for (const auto& list : pushed) {
        uint64_t previous = 0;
        for (const auto& n : list) {
            EXPECT_TRUE(ids.insert(n.id).second) << "repeated id " << n.id;
            const std::string prefix = n.invite_id ? "inv-" : "friend-online-";
            ASSERT_TRUE(n.id.starts_with(prefix)) << n.id;
            const std::string digits = n.id.substr(prefix.size());
            ASSERT_FALSE(digits.empty());
            ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << n.id;
            const uint64_t stamp = std::stoull(digits);
            EXPECT_GE(stamp, n.created_at);  // never behind the time it was pushed
            EXPECT_GT(stamp, previous);      // one thread's ids follow in order
            previous = stamp;
        }
    }
    EXPECT_EQ(ids.size(), size_t{kThreads} * kPerThread);
    reset_social_caches_for_test();
}

}  // namespace
}  // namespace qv
