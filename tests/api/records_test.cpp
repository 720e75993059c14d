// The API's own records: key order, nulls, and the transcript line.
#include <gtest/gtest.h>

#include "api/records.hpp"
#include "api/responses.hpp"

namespace quorvane::test {
namespace {

TEST(ApiRecords, TranscriptLine) {
    struct Case {
        std::optional<std::string> speaker;
        std::int64_t start_ms;
        std::string text;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{{"Speaker 1", 125400, "Hello", "Speaker 1 [2:05]: Hello"},
                                           {std::nullopt, 0, "x", "Unknown [0:00]: x"},
                                           {std::nullopt, 65000, "Hello", "Unknown [1:05]: Hello"},
                                           {std::nullopt, 3725000, "", "Unknown [62:05]: "},
                                           {"", 59999, "t", " [0:59]: t"}}) {
        db::Segment s;
        s.speaker_label = c.speaker;
        s.start_time_ms = c.start_ms;
        s.text = c.text;
        EXPECT_EQ(api::format_transcript_line(s), c.line);
    }
}

TEST(ApiRecords, KeyOrderAndNulls) {
    EXPECT_EQ(json_text(api::api_server_status_json({})), R"({"enabled":false,"port":null,"token":null})");
    EXPECT_EQ(json_text(api::api_server_status_json({true, 9877, "t"})), R"({"enabled":true,"port":9877,"token":"t"})");
    EXPECT_EQ(json_text(api::template_response({7, "Ünï \"q\"", "s", std::nullopt, false, -2})),
              R"({"id":7,"name":"Ünï \"q\"","slug":"s","description":null,"is_default":false,"sort_order":-2})");
}

TEST(ApiRecords, ErrorBodiesEscapeTheirText) {
    auto r = api::error_response(404, "a \"b\"\nc/d\x01");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, R"({"error":"a \"b\"\nc/d\u0001"})");
    EXPECT_EQ(r.header("content-type"), "application/json");
}

}  // namespace
}  // namespace quorvane::test
