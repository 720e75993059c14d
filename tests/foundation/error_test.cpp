/*
 * Fixes the exact text that errors and JSON numbers turn into, and the limits of what the JSON
 * parser accepts. AppError renders in two forms, a readable text and a nested one that names its
 * kind. Parse failures come back as an AppError of the Serialization kind, so the two halves meet
 * in the last two tests.
 */
#include <gtest/gtest.h>

#include "error.hpp"
#include "json.hpp"

using namespace quorvane;

TEST(AppError, TextAndDetailedForms) {
    struct Case {
        AppError error;
        std::string text;
        std::string detailed;
    };
    // General errors carry no prefix, and the Shell kind reads `Qt error` in the plain form.
    const Case cases[] = {
        {AppError::database("no such table: sessions"), "Database error: no such table: sessions",
         "Database(\"no such table: sessions\")"},
        {AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
         "IO error: No such file or directory (os error 2)",
         "Io(Os { code: 2, message: \"No such file or directory\" })"},
        {AppError::serialization("bad json"), "Serialization error: bad json", "Serialization(\"bad json\")"},
        {AppError::shell("unknown path"), "Qt error: unknown path", "Shell(\"unknown path\")"},
        {AppError::general("Not recording"), "Not recording", "General(\"Not recording\")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.detailed(), c.detailed);
    }
}

TEST(Json, NumberRules) {
    EXPECT_EQ(json_text(json_f64(2.0)), "2.0");
    EXPECT_EQ(json_text(json_f64(0.1)), "0.1");
    EXPECT_EQ(json_text(json_f64(1.0 / 3.0)), "0.3333333333333333");
    // JSON has no infinity or NaN, so both are written as null.
    EXPECT_EQ(json_text(json_f64(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(json_text(json_f64(std::nan(""))), "null");
    // A float needs its own path: widened to double, 0.1f would print as 0.10000000149011612.
    EXPECT_EQ(json_text(json_f32(0.1f)), "0.1");
    EXPECT_EQ(json_text(json_f32(0.0f)), "0.0");
    EXPECT_EQ(json_text(json_f32(1.0f / 3.0f)), "0.33333334");
    EXPECT_EQ(json_text(json_opt_f64(std::nullopt)), "null");
    // Keys keep their insertion order; a sorted map would print `a` first.
    Json ordered = {{"z", 1}, {"a", 2}};
    EXPECT_EQ(json_text(ordered), R"({"z":1,"a":2})");
}

TEST(Json, ParseFailureIsSerializationError) {
    auto r = json_parse("{nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppErrorKind::Serialization);
    EXPECT_TRUE(r.error().text().starts_with("Serialization error: "));
}

// Text from outside is refused past the nesting the writer can take back.
TEST(Json, NestingPastTheLimitIsRefused) {
    // Alternates arrays and objects and closes them in reverse: depth 3 gives [{"k":[1]}].
    auto nested = [](std::size_t depth, std::string_view inner = "1") {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
        text += inner;
        for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
        return text;
    };
    // Brackets inside a string must not count as depth. The escaped quote does not end the string,
    // so the `{` after it is text too.
    const std::string brackets_in_a_string = "\"" + std::string(2000, '[') + "\\\"{\"";
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested(kMaxJsonDepth), true},
        {nested(kMaxJsonDepth + 1), false},
        {nested(100000), false},
        {nested(kMaxJsonDepth, brackets_in_a_string), true},
    };
    for (const auto& c : cases) {
        auto parsed = json_parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.text.size();
        if (parsed) EXPECT_EQ(json_text(*parsed), c.text);
        else EXPECT_EQ(parsed.error().text(), "Serialization error: JSON nested deeper than 512 levels");
    }
}
