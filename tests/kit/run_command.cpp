/*
 * Parses the arguments, hands the call to invoke_handler and blocks on a future until the reply
 * callback fulfils the promise.
 */
#include "kit/run_command.h"

#include <gtest/gtest.h>

#include <future>

namespace qv::test {

CommandReply run_command(AppContext& app, std::string name, std::string_view args_json) {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    std::promise<CommandReply> reply;
    auto answer = reply.get_future();
    const bool known = invoke_handler(app, CommandCall{name, args ? *args : json::Value::object(), "main"},
                                      [&](CommandReply r) { reply.set_value(std::move(r)); });
    EXPECT_TRUE(known) << name;
    // Returns before the wait, since no reply is expected for an unknown name and get() would
    // block for good.
    if (!known) return std::unexpected(command_not_found_text(name));
    return answer.get();
}

}  // namespace qv::test
