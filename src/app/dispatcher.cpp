/*
 * Finds the arm for a command name in one table, gathered from the command groups on first use,
 * and hands it the call and the responder. An arm then reads its arguments through the key lookup
 * defined here, which tells a missing key from a call that carried no JSON. For a mistyped name,
 * the same table supplies the candidates for suggestions, ranked by prefix match first and by edit
 * distance after that.
 */
#include "app/dispatcher.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <unordered_map>

#include "app/command_args.h"
#include "app/commands.h"

namespace qv {

// The pointer aims into the call's own arguments, so it holds only while that call lives.
// Arguments that are JSON but not an object count as a missing key, not as an error.
std::expected<const json::Value*, std::string> CommandArgs::lookup(std::string_view key) const {
    if (!call_.args)
        return std::unexpected(invalid(key, "the call carried a byte payload instead of JSON arguments"));
    const json::Value& obj = *call_.args;
    if (!obj.is_object()) return static_cast<const json::Value*>(nullptr);
    auto it = obj.find(std::string(key));
    if (it == obj.end()) return static_cast<const json::Value*>(nullptr);
    return &*it;
}

namespace {

const std::unordered_map<std::string_view, CommandArm>& command_table() {
    static const std::unordered_map<std::string_view, CommandArm> table = [] {
        std::unordered_map<std::string_view, CommandArm> t;
        // emplace keeps the first arm when a name comes twice. The keys are views, so the text of
        // each name must outlive the table.
        for (const auto& entry : all_commands()) t.emplace(entry.name, entry.arm);
        return t;
    }();
    return table;
}

}  // namespace

bool invoke_handler(AppContext& app, CommandCall call, Responder respond) {
    const auto& table = command_table();
    auto it = table.find(call.name);
    if (it == table.end()) return false;
    it->second(app, call, std::move(respond));
    return true;
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const auto& [name, arm] : command_table()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Edits from a to b: insertions, deletions, substitutions and swaps of two
// neighbouring letters.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Swapped neighbours cost one edit instead of two substitutions: "ab" against "ba"
            // takes d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string_view> commands_near(std::string_view name) {
    constexpr size_t kMostShown = 3;
    const std::string typed = lower(name);
    if (typed.empty()) return {};
    // Two slips, and one more for every ten letters.
    const size_t allowed = 2 + typed.size() / 10;
    // (not a prefix, edits, name): prefixes first, then the fewest edits.
    std::vector<std::tuple<bool, size_t, std::string_view>> close;
    for (std::string_view candidate : command_names()) {
        const std::string known = lower(candidate);
        if (known == typed) {
            close.emplace_back(false, 0, candidate);
        } else if (typed.size() >= 3 && known.starts_with(typed)) {
            // "launch" against "launch_minecraft" scores 16 - 6 = 10 with no cap, and still sorts
            // before every near miss, whose first field is true.
            close.emplace_back(false, known.size() - typed.size(), candidate);
        } else if (const size_t edits = edit_distance(typed, known); edits <= allowed) {
            // "lanch_minecraft" has 15 letters, so 2 + 15 / 10 = 3 edits are allowed, and its one
            // dropped letter passes.
            close.emplace_back(true, edits, candidate);
        }
    }
    std::sort(close.begin(), close.end());
    std::vector<std::string_view> out;
    for (size_t i = 0; i < close.size() && i < kMostShown; ++i) out.push_back(std::get<2>(close[i]));
    return out;
}

}  // namespace qv
