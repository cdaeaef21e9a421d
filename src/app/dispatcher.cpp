#include "app/dispatcher.h"

#include <unordered_map>

#include "app/command_args.h"
#include "app/commands.h"

namespace qv {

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

}  // namespace qv
