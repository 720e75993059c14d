// The session and transcript routes on the real server over both protocols.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/api_fixture.hpp"

namespace quorvane::test {
namespace {

// The same body answers an id that does not exist and a row that cannot be read back, so a client
// cannot tell the two apart.
const std::string kNotFound = R"({"error":"Session not found"})";

// The helpers write rows straight into the database, past the routes, so that a test can choose
// timestamps and order and can create rows the routes would have trouble reading.
class SessionRoutesTest : public ApiProtocolTest {
protected:

    // Each segment lasts one second: a start of 65000 gives an end of 66000. Without a speaker the
    // label is stored as NULL. The returned row id is what the expected bodies are built from.
    std::int64_t add_segment(std::int64_t session, std::int64_t start_ms, std::string_view text,
                             std::optional<std::string> speaker = std::nullopt) {
        return exec("INSERT INTO segments (session_id, speaker_label, start_time_ms, end_time_ms, text) "
                    "VALUES (?1, ?2, ?3, ?4, ?5)",
                    session, speaker, start_ms, start_ms + 1000, text);
    }
    // The template id and the model are stored as NULL to show that the routes answer null for
    // them. The creation time is a parameter because the context route orders summaries by it.
    std::int64_t add_summary(std::int64_t session, std::string_view content, std::string_view created_at) {
        return exec("INSERT INTO summaries (session_id, template_id, template_name, content, model_used, created_at) "
                    "VALUES (?1, NULL, 'General', ?2, NULL, ?3)",
                    session, content, created_at);
    }
};

TEST_P(SessionRoutesTest, ListIsNewestFirstAndLeavesOutRowsThatDoNotRead) {
    auto empty = call("GET", "/api/sessions");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, R"({"sessions":[]})");

    auto old = add_session("Old", "2025-01-01T09:00:00+01:00");
    // The duration is written as a whole number but is expected back as 12.0, since the field is a
    // floating-point number in the answer.
    exec("UPDATE sessions SET duration_seconds = 12, updated_at = '2025-01-01 08:00:00' WHERE id = ?1", old);
    auto fresh = add_session("Fresh", "2025-03-01T09:00:00+01:00", "recording_x.wav");
    exec("UPDATE sessions SET duration_seconds = 2.5, language = 'de', updated_at = 'u' WHERE id = ?1", fresh);
    // Without a creation time this row never appears in the list, not even in the last count
    // below.
    exec("INSERT INTO sessions (title, status, created_at) VALUES ('No created', 'completed', NULL)");
    // By date this session belongs between the other two, so its absence from the answer is due to
    // the missing updated_at and not to the order.
    auto no_updated = add_session("No updated", "2025-02-01");
    exec("UPDATE sessions SET updated_at = NULL WHERE id = ?1", no_updated);

    // Both readable sessions are expected although the query asks for one: the limit parameter has
    // no effect on this route.
    auto r = call("GET", "/api/sessions?limit=1");
    ASSERT_EQ(r.status, 200);
    // The whole body is compared, which also fixes the order of the keys and that missing values
    // appear as null instead of being left out. Doubled braces stand for single ones in
    // std::format.
    EXPECT_EQ(r.body, std::format(R"({{"sessions":[)"
                                  R"({{"id":{},"title":"Fresh","status":"completed","duration_seconds":2.5,)"
                                  R"("audio_file_path":"recording_x.wav","language":"de",)"
                                  R"("created_at":"2025-03-01T09:00:00+01:00","updated_at":"u"}},)"
                                  R"({{"id":{},"title":"Old","status":"completed","duration_seconds":12.0,)"
                                  R"("audio_file_path":null,"language":null,)"
                                  R"("created_at":"2025-01-01T09:00:00+01:00","updated_at":"2025-01-01 08:00:00"}}]}})",
                                  fresh, old));
    // A row without updated_at cannot be read until an update sets it.
    EXPECT_EQ(call("GET", std::format("/api/sessions/{}", no_updated)).body, kNotFound);
    // Renaming writes a new updated_at as a side effect, which makes the row readable again. The
    // list then holds three sessions: Fresh, No updated and Old.
    auto renamed = call("PUT", std::format("/api/sessions/{}", no_updated), R"({"title":"Set"})");
    EXPECT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(Json::parse(call("GET", "/api/sessions").body)["sessions"].size(), 3u);
}

// Sends a table of requests in order to one server. The first GET must come before the renames
// because it expects the original title.
TEST_P(SessionRoutesTest, GetRenameAndDelete) {
    auto id = add_session("Standup", "2025-01-01T09:00:00+01:00");
    exec("UPDATE sessions SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1", id);
    auto orphan = exec("INSERT INTO sessions (title, status, created_at) VALUES ('x', 'completed', NULL)");
    const auto path = std::format("/api/sessions/{}", id);
    struct Case {
        std::string method;
        std::string path;
        // Left empty, the request is sent without a body.
        std::optional<std::string> body;
        int status;
        std::string expect;  // a part of the body
    };
    // Ids of 0 and -5 are valid numbers that match no row, so they give 404 and not 400. Unknown
    // keys are ignored, an empty title is accepted, and an array with exactly one element counts
    // as the title while two elements are refused.
    const std::vector<Case> cases = {
        {"GET", path, {}, 200, R"("title":"Standup","status":"completed")"},
        {"GET", "/api/sessions/0", {}, 404, kNotFound},
        {"GET", "/api/sessions/-5", {}, 404, kNotFound},
        {"PUT", path, R"({"title":"Weekly \"sync\"","other":1})", 200, R"("title":"Weekly \"sync\"")"},
        {"PUT", path, R"(["Array form"])", 200, R"("title":"Array form")"},
        {"PUT", path, R"({"title":""})", 200, R"("title":"")"},
        {"PUT", path, R"(["a","b"])", 400, "Failed to parse the request body as JSON"},
        {"PUT", "/api/sessions/999", R"({"title":"Nobody"})", 404, kNotFound},
        // The title is stored, but a row that cannot be read back still answers 404.
        {"PUT", std::format("/api/sessions/{}", orphan), R"({"title":"Stored"})", 404, kNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.body.value_or(""));
        auto r = call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find(c.expect), std::string::npos) << r.body;
    }
    EXPECT_EQ(value<std::string>("SELECT title FROM sessions WHERE id = ?1", orphan), "Stored");
    // An update of an unknown id must not create the row.
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE id = 999"), 0);
    // An update renews updated_at with the database's UTC timestamp.
    auto updated = Json::parse(call("GET", path).body)["updated_at"].get<std::string>();
    EXPECT_NE(updated, "2000-01-01 00:00:00");
    // A timestamp of the form "2000-01-01 00:00:00" has 19 characters, with no fraction and no
    // zone.
    EXPECT_EQ(updated.size(), 19u) << updated;
    // Without the JSON content type the body is refused before the database is asked.
    EXPECT_EQ(call("PUT", "/api/sessions/999", R"({"title":"x"})", false).status, 415);
}

TEST_P(SessionRoutesTest, DeleteTakesTranscriptAndSummariesButKeepsTheRecording) {
    auto recordings = data / "recordings";
    std::filesystem::create_directories(recordings);
    std::ofstream(recordings / "recording_a.wav") << "RIFF";
    // The session still has the status "recording", which does not stop the delete.
    auto id = add_session("Busy", "2025-01-01", "recording_a.wav", "recording");
    add_segment(id, 0, "hello");
    add_summary(id, "sum", "2025-01-01 10:00:00");
    // A second session shows that only rows of the deleted one are removed.
    auto other = add_session("Other", "2025-01-02");
    add_segment(other, 0, "stays");

    // The id is written with a plus sign and leading zeros, so 1 becomes "+001". The route reads
    // it as a number, and the message in the answer shows it in plain form.
    auto r = call("DELETE", std::format("/api/sessions/+{:03}", id));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::format(R"({{"status":"deleted","message":"Session {} deleted"}})", id));
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM segments WHERE session_id = ?1", id), 0);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM summaries WHERE session_id = ?1", id), 0);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM segments WHERE session_id = ?1", other), 1);
    EXPECT_TRUE(std::filesystem::exists(recordings / "recording_a.wav"));

    // Deleting twice is not treated as success: the second call finds no row.
    auto again = call("DELETE", std::format("/api/sessions/{}", id));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, kNotFound);
}

TEST_P(SessionRoutesTest, TranscriptAsSegmentsAsTextAndInContext) {
    auto id = add_session("Talk", "2025-01-01T09:00:00+01:00");
    exec("UPDATE sessions SET updated_at = 'u' WHERE id = ?1", id);
    // Stored out of order: the routes answer in start order.
    auto s3 = add_segment(id, 3'605'000, "Later");
    auto s1 = add_segment(id, 0, "Hi");
    auto s2 = add_segment(id, 65'000, "Hello", "Ana");
    exec("UPDATE segments SET confidence = 0.5 WHERE id = ?1", s2);

    auto segments = call("GET", std::format("/api/sessions/{}/transcript", id));
    ASSERT_EQ(segments.status, 200);
    // Kept in a variable because the context route must embed exactly this object as its
    // transcript.
    const auto expected_segments = std::format(
        R"({{"segments":[)"
        R"({{"id":{},"speaker_label":null,"start_time_ms":0,"end_time_ms":1000,"text":"Hi","confidence":null}},)"
        R"({{"id":{},"speaker_label":"Ana","start_time_ms":65000,"end_time_ms":66000,"text":"Hello","confidence":0.5}},)"
        R"({{"id":{},"speaker_label":null,"start_time_ms":3605000,"end_time_ms":3606000,"text":"Later","confidence":null}}]}})",
        s1, s2, s3);
    EXPECT_EQ(segments.body, expected_segments);

    auto text = call("GET", std::format("/api/sessions/{}/transcript/text", id));
    // Times are minutes and seconds with no hours: 65000 ms gives 1:05, and 3605000 ms is 3605 s,
    // which gives 60:05. A segment without a label is shown as "Unknown". In the raw string \n is
    // the two-character JSON escape, not a line break.
    EXPECT_EQ(text.body, std::format(R"({{"session_id":{},"text":"Unknown [0:00]: Hi\nAna [1:05]: Hello\n)"
                                     R"(Unknown [60:05]: Later","segment_count":3}})",
                                     id));

    // The summary with the later date is stored first and so has the lower id. Sorting by highest
    // id would put "first" on top, whereas the expected order is by creation time, newest first.
    auto newer = add_summary(id, "second", "2025-01-02 10:00:00");
    auto older = add_summary(id, "first", "2025-01-01 10:00:00");
    auto context = call("GET", std::format("/api/sessions/{}/context", id));
    ASSERT_EQ(context.status, 200);
    EXPECT_EQ(context.body,
              std::format(R"({{"session":{{"id":{},"title":"Talk","status":"completed","duration_seconds":null,)"
                          R"("audio_file_path":null,"language":null,"created_at":"2025-01-01T09:00:00+01:00",)"
                          R"("updated_at":"u"}},"transcript":{},"summaries":[)"
                          R"({{"id":{},"session_id":{},"template_id":null,"template_name":"General","content":"second",)"
                          R"("model_used":null,"created_at":"2025-01-02 10:00:00"}},)"
                          R"({{"id":{},"session_id":{},"template_id":null,"template_name":"General","content":"first",)"
                          R"("model_used":null,"created_at":"2025-01-01 10:00:00"}}]}})",
                          id, expected_segments, newer, id, older, id));
}

// The two transcript routes answer an unknown session just like an empty one, while the context
// route needs the session row and answers 404 without it.
TEST_P(SessionRoutesTest, TranscriptOfUnknownAndOfEmptySessions) {
    EXPECT_EQ(call("GET", "/api/sessions/424242/transcript").body, R"({"segments":[]})");
    EXPECT_EQ(call("GET", "/api/sessions/424242/transcript/text").body,
              R"({"session_id":424242,"text":"","segment_count":0})");
    auto missing = call("GET", "/api/sessions/424242/context");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, kNotFound);

    // For a session that exists but has no content, the context holds empty arrays, not null.
    auto id = add_session("Empty", "2025-01-01");
    auto context = Json::parse(call("GET", std::format("/api/sessions/{}/context", id)).body);
    EXPECT_EQ(context["transcript"].dump(), R"({"segments":[]})");
    EXPECT_EQ(context["summaries"].dump(), "[]");
}

// Runs each test of the suite once over HTTP/1.1 and once over HTTP/2, expecting the same bodies
// from both.
INSTANTIATE_TEST_SUITE_P(BothProtocols, SessionRoutesTest, ::testing::Values(kHttp1, kHttp2), protocol_name);

}  // namespace
}  // namespace quorvane::test
