#include "kit/run_command.h"

#include <gtest/gtest.h>

#include <future>

namespace qv::test {

CommandReply run_command(AppContext& app, std::string name, std::string_view args_json) {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    std::promise<CommandReply> reply;
    auto fut = reply.get_future();
    CommandCall call{std::move(name), args ? *args : json::Value::object(), "main"};
    const bool known = invoke_handler(app, std::move(call), [&](CommandReply r) { reply.set_value(std::move(r)); });
    EXPECT_TRUE(known) << "no command named " << name;
    if (!known) return std::unexpected(std::string("no such command"));
    return fut.get();
}

}  // namespace qv::test
