#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "kit/recording_shell.h"
#include "kit/run_command.h"
#include "kit/temp_home.h"
#include "records/json.h"

namespace qv {
namespace {

class TurnCredentialCommands : public test::HomeTest {
protected:
    CommandReply run(std::string name, const json::Value& args) {
        return test::run_command(app, std::move(name), json::dump_compact(args));
    }
    std::string text_of(const CommandReply& r) { return json::parse(*r)->get<std::string>(); }
    test::RecordingShell shell;
    AppContext app{shell};
};

TEST_F(TurnCredentialCommands, SealedFormHidesTheCredentialAndOpensAgain) {
    auto sealed = run("protect_turn_credential", json::Value{{"credential", "s3cret-turn"}});
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    const std::string stored = text_of(sealed);
    EXPECT_EQ(stored.find("s3cret-turn"), std::string::npos);
    EXPECT_NE(stored, text_of(run("protect_turn_credential", json::Value{{"credential", "s3cret-turn"}})));
    EXPECT_EQ(text_of(run("reveal_turn_credential", json::Value{{"stored", stored}})), "s3cret-turn");
    // A clear value stored by an older build still reads.
    EXPECT_EQ(text_of(run("reveal_turn_credential", json::Value{{"stored", "plain-old"}})), "plain-old");
    EXPECT_EQ(run("reveal_turn_credential", json::Value::object()).error(),
              "command reveal_turn_credential missing required key stored");
}

}  // namespace
}  // namespace qv
