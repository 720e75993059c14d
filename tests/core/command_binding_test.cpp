// The binding rules of the command bridge, on a table of probe commands that
// take one argument of each type.
#include <gtest/gtest.h>

#include <latch>

#include "core/command_table.hpp"
#include "support/command_call.hpp"
#include "support/headless_app_handle.hpp"
#include "support/log_capture.hpp"

namespace quorvane::core {
namespace {

using test::call_table;

// Most bodies echo what they were given, so the reply shows the value the bridge bound. The names
// in braces are the JSON keys, matched to the JSON parameters by position.
CommandTable probe_table() {
    CommandTable t;
    t.add("take_text", {"value"}, [](std::string v) -> TextResult<std::string> { return v; });
    t.add("take_opt_text", {"description"}, [](std::optional<std::string> v) -> TextResult<std::optional<std::string>> {
        return v;
    });
    t.add("take_i64", {"sessionId"}, [](std::int64_t v) -> TextResult<std::int64_t> { return v; });
    t.add("take_u16", {"port"}, [](std::uint16_t v) -> TextResult<int> { return v; });
    // Turns three states into three texts, so that an absent flag can be told from one sent as
    // false.
    t.add("take_opt_bool", {"force"}, [](std::optional<bool> v) -> TextResult<std::string> {
        return v ? (*v ? "true" : "false") : "none";
    });
    t.add("take_bool", {"enabled"}, [](bool v) -> TextResult<bool> { return v; });
    t.add("take_two", {"id", "title"}, [](std::int64_t id, std::string title) -> TextResult<std::string> {
        return std::format("{}:{}", id, title);
    });
    t.add("no_args", []() -> TextResult<void> { return {}; });
    // This one fails with an AppError where its neighbours use TextResult; the table of cases
    // checks that its caller still receives plain text, with the "Database error: " prefix.
    t.add("fails", []() -> Result<int> { return fail(AppError::database("no such table: sessions")); });
    // Only the id has a key. The state comes from the app handle, so it takes no place in the key
    // list.
    t.add("needs_state", {"id"}, [](AppState&, std::int64_t) -> TextResult<void> { return {}; });
    t.add("needs_app_and_state", [](const AppHandlePtr&, AppState&) -> TextResult<void> { return {}; });
    t.add("needs_app", [](const AppHandlePtr& app) -> TextResult<bool> { return app != nullptr; });
    t.add("throws", []() -> TextResult<void> { throw std::runtime_error("body broke"); });
    return t;
}

// One call and its expected outcome. For a success the reply is compared as JSON text, so a string
// keeps its quotes: take_two answers "3:t" with the quotes included.
struct Case {
    const char* command;
    const char* payload;
    bool ok;
    const char* reply;  // JSON text of the reply, or the error text
};

class CommandBinding : public ::testing::Test {
protected:
    CommandTable table = probe_table();
    // The handle has no data folder and no state is set on it, which is what makes the
    // state-binding test fail as it expects.
    std::shared_ptr<test::HeadlessAppHandle> app = std::make_shared<test::HeadlessAppHandle>(std::nullopt);
};

// Pins the exact error texts as well as the outcomes. A wrong JSON kind gives "invalid type",
// while a number of the right kind outside the range gives "invalid value". For example 70000 is
// an integer but exceeds 65535, so take_u16 reports a value error, whereas 1e2 is a floating point
// number even though it is whole, so take_i64 reports a type error.
TEST_F(CommandBinding, TypeRulesAndTexts) {
    // A payload that is not an object, such as an array or a bare string, is reported as a missing
    // key. For optional parameters a missing key and an explicit null both bind to no value, but a
    // value of the wrong type is still an error.
    const Case cases[] = {
        // text
        {"take_text", R"({"value":"héllo"})", true, R"("héllo")"},
        {"take_text", R"({"value":""})", true, R"("")"},
        {"take_text", R"({"value":5})", false,
         "invalid args `value` for command `take_text`: invalid type: integer `5`, expected a string"},
        {"take_text", R"({"value":null})", false,
         "invalid args `value` for command `take_text`: invalid type: null, expected a string"},
        {"take_text", R"({})", false,
         "invalid args `value` for command `take_text`: command take_text missing required key value"},
        {"take_text", R"([1,2])", false,
         "invalid args `value` for command `take_text`: command take_text missing required key value"},
        {"take_text", R"("value")", false,
         "invalid args `value` for command `take_text`: command take_text missing required key value"},
        // optional text
        {"take_opt_text", R"({})", true, "null"},
        {"take_opt_text", R"({"description":null})", true, "null"},
        {"take_opt_text", R"({"description":"d"})", true, R"("d")"},
        {"take_opt_text", R"({"description":true})", false,
         "invalid args `description` for command `take_opt_text`: invalid type: boolean `true`, expected a string"},
        // signed 64-bit
        {"take_i64", R"({"sessionId":-9223372036854775808})", true, "-9223372036854775808"},
        {"take_i64", R"({"sessionId":9223372036854775807})", true, "9223372036854775807"},
        {"take_i64", R"({"sessionId":9223372036854775808})", false,
         "invalid args `sessionId` for command `take_i64`: invalid value: integer `9223372036854775808`, expected a "
         "signed 64-bit integer"},
        {"take_i64", R"({"sessionId":"7"})", false,
         "invalid args `sessionId` for command `take_i64`: invalid type: string \"7\", expected a signed 64-bit integer"},
        {"take_i64", R"({"sessionId":7.0})", false,
         "invalid args `sessionId` for command `take_i64`: invalid type: floating point `7.0`, expected a signed 64-bit "
         "integer"},
        {"take_i64", R"({"sessionId":1e2})", false,
         "invalid args `sessionId` for command `take_i64`: invalid type: floating point `100.0`, expected a signed "
         "64-bit integer"},
        {"take_i64", R"({"session_id":7})", false,
         "invalid args `sessionId` for command `take_i64`: command take_i64 missing required key sessionId"},
        {"take_i64", R"({"sessionId":[7]})", false,
         "invalid args `sessionId` for command `take_i64`: invalid type: sequence, expected a signed 64-bit integer"},
        // unsigned 16-bit
        {"take_u16", R"({"port":0})", true, "0"},
        {"take_u16", R"({"port":65535})", true, "65535"},
        {"take_u16", R"({"port":9876})", true, "9876"},
        {"take_u16", R"({"port":70000})", false,
         "invalid args `port` for command `take_u16`: invalid value: integer `70000`, expected an integer from 0 to "
         "65535"},
        {"take_u16", R"({"port":-1})", false,
         "invalid args `port` for command `take_u16`: invalid value: integer `-1`, expected an integer from 0 to "
         "65535"},
        {"take_u16", R"({"port":{"a":1}})", false,
         "invalid args `port` for command `take_u16`: invalid type: map, expected an integer from 0 to 65535"},
        // optional boolean
        {"take_opt_bool", R"({})", true, R"("none")"},
        {"take_opt_bool", R"({"force":null})", true, R"("none")"},
        {"take_opt_bool", R"({"force":false})", true, R"("false")"},
        {"take_opt_bool", R"({"force":true})", true, R"("true")"},
        {"take_opt_bool", R"({"force":"true"})", false,
         "invalid args `force` for command `take_opt_bool`: invalid type: string \"true\", expected a boolean"},
        {"take_opt_bool", R"({"force":1})", false,
         "invalid args `force` for command `take_opt_bool`: invalid type: integer `1`, expected a boolean"},
        // boolean
        {"take_bool", R"({"enabled":true})", true, "true"},
        {"take_bool", R"({})", false,
         "invalid args `enabled` for command `take_bool`: command take_bool missing required key enabled"},
        {"take_bool", R"({"enabled":0})", false,
         "invalid args `enabled` for command `take_bool`: invalid type: integer `0`, expected a boolean"},
        // several arguments: bound in order, the first failure wins, extra keys ignored
        {"take_two", R"({"id":3,"title":"t","extra":[1],"sessionId":"x"})", true, R"("3:t")"},
        {"take_two", R"({"id":"3","title":4})", false,
         "invalid args `id` for command `take_two`: invalid type: string \"3\", expected a signed 64-bit integer"},
        {"take_two", R"({"id":3})", false,
         "invalid args `title` for command `take_two`: command take_two missing required key title"},
        // commands without JSON arguments never look at the payload
        {"no_args", R"(null)", true, "null"},
        {"no_args", R"({"anything":1})", true, "null"},
        {"fails", R"({})", false, "Database error: no such table: sessions"},
        {"needs_app", R"({})", true, "true"},
        {"throws", R"({})", false, "Command throws failed: body broke"},
    };
    for (const auto& c : cases) {
        // Names the command and payload in a failure message, since all the cases share the same
        // checks.
        SCOPED_TRACE(std::format("{} {}", c.command, c.payload));
        auto r = call_table(table, app, c.command, InvokePayload(Json::parse(c.payload)));
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) EXPECT_EQ(json_text(r.value), c.reply);
        else EXPECT_EQ(r.error(), c.reply);
    }
}

// With an object payload take_opt_bool accepts a missing key, but a bytes payload has no keys to
// look up, so even the optional argument fails. A command that binds no JSON argument does not
// notice the difference.
TEST_F(CommandBinding, BytesPayloadFailsEveryJsonArgumentButNotArgumentFreeCommands) {
    auto bytes = InvokePayload(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_TRUE(call_table(table, app, "no_args", bytes).ok);
    for (auto [command, key] : {std::pair{"take_text", "value"}, std::pair{"take_opt_bool", "force"}}) {
        auto r = call_table(table, app, command, bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error(), std::format("invalid args `{}` for command `{}`: command {} expected a value for key {} but "
                                         "the IPC call used a bytes payload",
                                         key, command, command, key));
    }
}

// The payload lacks the id that needs_state asks for, so two failures are possible. Getting the
// state text and not the missing-key text shows which one is bound first.
TEST_F(CommandBinding, StateIsBoundBeforeJsonArguments) {
    // No state registered: the state's failure comes first, whatever the payload holds.
    for (const char* command : {"needs_state", "needs_app_and_state"}) {
        auto r = call_table(table, app, command, InvokePayload(Json::parse("{}")));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error(), std::format("state not managed for field `state` on command `{}`. You must call "
                                         "`.manage()` before using this command",
                                         command));
    }
}

// Case, a trailing space and a shortened name all count as different names; there is no trimming
// or prefix match.
TEST_F(CommandBinding, NamesMatchExactlyAndUnknownNamesAreLeftToTheShell) {
    for (const char* name : {"Take_text", "take_text ", "take_tex", ""}) {
        bool answered = false;
        // For an unknown name dispatch returns false and leaves the reply callback uncalled. The
        // caller must then produce the not-found answer itself, or the request would stay
        // unanswered.
        EXPECT_FALSE(table.dispatch(app, name, Json::object(), [&](bool, std::string) { answered = true; }));
        EXPECT_FALSE(answered);
    }
    // The text repeats the name as it was sent, without suggesting a near match.
    EXPECT_EQ(command_not_found_text("get_settin"), "Command get_settin not found");
}

// Requires dispatch to return before the body is done. If it ran bodies inline or one after
// another, the first call would wait on the latch forever, so a regression shows up as a hang and
// not as a failed check.
TEST_F(CommandBinding, CallsRunConcurrentlyAndEachIsAnsweredToItsCaller) {
    // The first call can only finish once the second has started.
    std::latch both(2);
    CommandTable t;
    t.add("meet", {"id"}, [&](std::int64_t id) -> TextResult<std::int64_t> {
        both.arrive_and_wait();
        return id;
    });
    // Each call has its own promise, so an answer delivered to the wrong callback shows as swapped
    // numbers. Both futures are waited for before the test ends, because the body and the
    // callbacks hold references to locals of this function.
    std::promise<std::string> first, second;
    t.dispatch(app, "meet", Json{{"id", 1}}, [&](bool, std::string text) { first.set_value(text); });
    t.dispatch(app, "meet", Json{{"id", 2}}, [&](bool, std::string text) { second.set_value(text); });
    // Callbacks receive the reply as JSON text, so the integer 1 arrives as the string "1".
    EXPECT_EQ(first.get_future().get(), "1");
    EXPECT_EQ(second.get_future().get(), "2");
}

// The caller's error and the log line are separate outputs of one failure; the case table covers
// the first, this test adds the second.
TEST_F(CommandBinding, ABodyThatThrowsIsLogged) {
    // Capturing has to start before the call, or the line could be written with nobody recording
    // it.
    test::LogCapture log;
    auto r = call_table(table, app, "throws", InvokePayload(Json::object()));
    EXPECT_FALSE(r.ok);
    // Waits for the line, so the test does not depend on whether the log or the reply comes first.
    EXPECT_TRUE(log.wait_for("Command throws failed: body broke"));
}

}  // namespace
}  // namespace quorvane::core
