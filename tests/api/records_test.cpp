// The API's own records: key order, nulls, and the transcript line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/records.hpp"
#include "api/responses.hpp"

namespace quorvane::test {
namespace {

// Checks the text the API builds from its records by calling the functions directly, with no
// server or database. Small records are compared with literal JSON. The session list and the
// session context are compared with the same data built as a Json tree and then written out, over
// records filled with awkward strings, reals and integers. A few literal checks then pin down the
// form that both ways must share.
TEST(ApiRecords, TranscriptLine) {
    struct Case {
        std::optional<std::string> speaker;
        std::int64_t start_ms;
        std::string text;
        std::string line;
    };
    // Milliseconds are cut off, not rounded: 125400 gives 125 whole seconds, or 2:05, and 59999
    // stays at 0:59. Minutes do not roll over into hours, so 3725000 gives 62:05. A missing
    // speaker becomes "Unknown", but an empty one stays empty.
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
    // Fields without a value are written as null and keep their place in the order; they are not
    // left out.
    EXPECT_EQ(json_text(api::api_server_status_json({})), R"({"enabled":false,"port":null,"token":null})");
    EXPECT_EQ(json_text(api::api_server_status_json({true, 9877, "t"})), R"({"enabled":true,"port":9877,"token":"t"})");
    EXPECT_EQ(json_text(api::template_response({7, "Ünï \"q\"", "s", std::nullopt, false, -2})),
              R"({"id":7,"name":"Ünï \"q\"","slug":"s","description":null,"is_default":false,"sort_order":-2})");
}

// The list and the context are written a record at a time; their text must
// be the tree's, byte for byte, whatever the stored values hold.
TEST(ApiRecords, ListAndContextWrittenInPiecesMatchTheirTrees) {
    // The fourth text passes its length, 12, because a plain C string would end at the zero byte.
    // The last has two bytes that never occur in UTF-8 and a three-byte character without its
    // third byte.
    const std::vector<std::string> texts = {
        "",
        "quote \" backslash \\ slash / tab \t newline \n return \r",
        "controls \x01\x08\x0c\x1f\x7f",
        std::string("nul \0 inside", 12),
        "Ünï 日本語 😀",
        "broken \xff\xfe and cut \xe6\x97",
    };
    // NaN and infinity have no JSON number, so both writers have to agree on what takes their
    // place.
    const std::vector<std::optional<double>> reals = {
        std::nullopt, 12.0, 2.5, 0.1, 1e300, -0.0, 5e-324, std::nan(""), std::numeric_limits<double>::infinity()};
    const std::vector<std::int64_t> integers = {0, -5, std::numeric_limits<std::int64_t>::max(),
                                                std::numeric_limits<std::int64_t>::min()};

    std::vector<db::SessionResponse> sessions;
    std::vector<db::Segment> segments;
    std::vector<db::Summary> summaries;
    // Six texts and nine reals make 54 records. The lists are walked side by side, each wrapping
    // at its own length, so every value turns up but not every pairing: text and real repeat
    // together after 18 records.
    for (std::size_t i = 0; i < texts.size() * reals.size(); ++i) {
        const auto& text = texts[i % texts.size()];
        const auto real = reals[i % reals.size()];
        const auto integer = integers[i % integers.size()];
        // Records 0, 3, 6 and so on leave the optional texts null; the others use the record's own
        // text.
        const auto maybe = i % 3 == 0 ? std::optional<std::string>() : std::optional<std::string>(text);
        sessions.push_back({integer, text, "completed", real, maybe, maybe, text, text});
        segments.push_back({integer, 1, maybe, integer, integer, text, real});
        summaries.push_back({integer, integer, i % 2 ? std::optional<std::int64_t>(integer) : std::nullopt, text, text,
                             maybe, std::nullopt, text});
    }

    // Builds the whole list as a tree and writes it in one go, as the reference for the piecewise
    // text.
    auto list_tree = [](const std::vector<db::SessionResponse>& rows) {
        Json list = Json::array();
        for (const auto& s : rows) list.push_back(api::session_response(s));
        return json_text(Json{{"sessions", std::move(list)}});
    };
    auto context_tree = [](const db::SessionResponse& s, const std::vector<db::Segment>& segs,
                           const std::vector<db::Summary>& sums) {
        Json j = Json::object();
        j["session"] = api::session_response(s);
        j["transcript"] = api::transcript_response(segs);
        j["summaries"] = api::summary_list(sums);
        return json_text(j);
    };
    // With no rows the array is still written, empty.
    EXPECT_EQ(api::session_list_text({}), R"({"sessions":[]})");
    EXPECT_EQ(api::session_list_text(sessions), list_tree(sessions));
    EXPECT_EQ(api::session_context_text(sessions[1], {}, {}), context_tree(sessions[1], {}, {}));
    for (const auto& s : sessions) {
        SCOPED_TRACE(s.title);
        // One record at a time, so that a mismatch is traced to its title and not lost in the long
        // list.
        EXPECT_EQ(api::session_list_text({s}), list_tree({s}));
        EXPECT_EQ(api::session_context_text(s, segments, summaries), context_tree(s, segments, summaries));
    }
    // The forms the tree gives, so the comparison above is not between two wrong texts.
    EXPECT_NE(api::session_list_text({sessions[1]}).find(R"("duration_seconds":12.0)"), std::string::npos);
    const auto controls = api::session_list_text({sessions[2]});
    EXPECT_NE(controls.find(R"({"id":9223372036854775807,"title":"controls \u0001\b\f\u001f)"), std::string::npos)
        << controls;
    const auto broken = api::session_list_text({sessions[5]});
    // The three bytes are U+FFFD in UTF-8, the character that replaces bytes that cannot be
    // decoded.
    EXPECT_NE(broken.find("broken \xEF\xBF\xBD"), std::string::npos) << broken;
}

TEST(ApiRecords, ErrorBodiesEscapeTheirText) {
    // Quotes, the newline and the control byte have to be escaped, while the slash stays as it is.
    auto r = api::error_response(404, "a \"b\"\nc/d\x01");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, R"({"error":"a \"b\"\nc/d\u0001"})");
    EXPECT_EQ(r.header("content-type"), "application/json");
}

}  // namespace
}  // namespace quorvane::test
