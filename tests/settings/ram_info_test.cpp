/*
 * Checks the way from a memory figure to the limits offered to the user: meminfo text gives bytes,
 * bytes give whole GiB, and GiB give the maximum and recommended values. A last group checks that
 * the process shares one computed record and how it is written as JSON.
 */
#include "settings/ram_info.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(RamInfo, FiguresFromTotal) {
    struct Case {
        uint64_t total;
        uint32_t max, recommended;
    };
    // The maximum is half the total and the recommendation a quarter, both rounded down and at
    // least 2: 11 gives 5 and 2, 12 gives 6 and 3, and 1 is lifted to 2 and 2.
    for (const Case& c : std::vector<Case>{
             {1, 2, 2}, {4, 2, 2}, {6, 3, 2}, {8, 4, 2}, {11, 5, 2}, {12, 6, 3}, {16, 8, 4}, {32, 16, 8}}) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(ram_info_from_total(c.total), (RamInfo{c.total, c.max, c.recommended, 2}));
    }
    // The 64-bit half is taken as a 32-bit value before it is compared.
    const uint64_t huge = (uint64_t{1} << 33) + 4;  // half = 2^32 + 2 -> 2
    EXPECT_EQ(ram_info_from_total(huge).max_ram_gb, 2u);
}

TEST(RamInfo, TotalFromBytes) {
    EXPECT_EQ(total_ram_gb_from_bytes(16 * kGiB), 16u);
    EXPECT_EQ(total_ram_gb_from_bytes(16 * kGiB - 1), 15u);  // rounded down
    EXPECT_EQ(total_ram_gb_from_bytes(kGiB / 2), 1u);        // at least 1
    EXPECT_EQ(total_ram_gb_from_bytes(0), 1u);
    EXPECT_EQ(total_ram_gb_from_bytes(std::nullopt), 8u);    // unknown
    EXPECT_EQ(ram_info_from_total(total_ram_gb_from_bytes(std::nullopt)), (RamInfo{8, 4, 2, 2}));
}

TEST(RamInfo, MeminfoParsing) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    // The kB unit means 1024 bytes, so 16777216 kB is 16 GiB. Another unit, a sign or a non-number
    // gives no value, never a zero.
    const std::vector<Case> cases{
        {"MemTotal:       16777216 kB\nMemFree:         1234 kB\n", 16 * kGiB},
        {"MemFree:  1 kB\nMemTotal:\t524288 kB", kGiB / 2},  // not first, no final line break
        {"MemTotal: 1024\n", 1024},                          // no unit: bytes
        {"MemFree: 1 kB\n", std::nullopt},
        {"", std::nullopt},
        {"MemTotal: -5 kB\n", std::nullopt},
        {"MemTotal: lots kB\n", std::nullopt},
        {"MemTotal: 12 MB\n", std::nullopt},
        {"MemTotal: 99999999999999999999 kB\n", std::nullopt},   // overflows 64 bits
        {"MemTotal: 18014398509481984 kB\n", std::nullopt},      // 2^54 kB overflows in bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(meminfo_total_bytes(c.text), c.bytes);
    }
}

TEST(RamInfo, ProcessWideValueIsComputedOnceAndShared) {
    warm_ram_info_thread();
    std::vector<const RamInfo*> seen(8);
    std::vector<std::thread> readers;
    // Each thread writes its own slot, and seen already has its full size, so the references stay
    // valid and no lock is needed before the joins.
    for (auto& slot : seen) readers.emplace_back([&slot] { slot = &ram_info(); });
    for (auto& t : readers) t.join();
    for (const RamInfo* p : seen) EXPECT_EQ(p, &ram_info());

    const RamInfo& info = ram_info();
    EXPECT_GE(info.total_ram_gb, 1u);
    EXPECT_EQ(info, ram_info_from_total(info.total_ram_gb));
}

TEST(RamInfo, Json) {
    EXPECT_EQ(ram_info_to_json(RamInfo{16, 8, 4, 2}),
              R"({"total_ram_gb":16,"max_ram_gb":8,"recommended_ram_gb":4,"min_ram_gb":2})");
}

}  // namespace
}  // namespace qv
