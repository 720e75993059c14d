// The route table, the cross-origin layer and the information and template
// routes, on the real server over both protocols.
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"

namespace quorvane::test {
namespace {

// Sends requests to the running server over both protocols and checks status, body and headers,
// mostly as exact text. The expected answers fix the order in which a request is dealt with: the
// cross-origin layer answers OPTIONS by itself and adds its headers to the other replies, a
// protected path asks for the token next, and only then do the method, the numbers in the path and
// the handler count. The template and session tests first add their own rows to the database the
// server reads.
const std::string kMissingAuth =
    R"({"error":"Missing or invalid Authorization header. Expected: Bearer <token>"})";

using RoutesTest = ApiProtocolTest;

TEST_P(RoutesTest, PathsMethodsAndTheHttpLayersOwnAnswers) {
    struct Case {
        std::string method;
        std::string path;
        bool with_token;
        int status;
        std::string body;   // exact
        std::string allow;  // expected Allow header, when set
    };
    // Pairs of rows show the order of the checks. POST /api/templates gives 401 without a token
    // and 405 with one, so a caller without a token does not learn which methods exist.
    // /api/sessions/abc likewise gives 401 before 400. /api/info is public and answers 405 at
    // once. A trailing slash makes a different path, so /api/sessions/ is a 404 even with a token.
    const std::vector<Case> cases = {
        {"POST", "/api/info", false, 405, "", "GET,HEAD"},
        {"GET", "/api/templates", false, 401, kMissingAuth, ""},
        {"POST", "/api/templates", false, 401, kMissingAuth, ""},
        {"POST", "/api/templates", true, 405, "", "GET,HEAD"},
        {"POST", "/api/sessions/1", true, 405, "", "GET,HEAD,PUT,DELETE"},
        {"GET", "/api/sessions/abc", false, 401, kMissingAuth, ""},
        {"GET", "/api/sessions/abc", true, 400, "Invalid URL: Cannot parse `abc` to a signed 64-bit integer", ""},
        {"GET", "/api/sessions/99999999999999999999", true, 400,
         "Invalid URL: Cannot parse `99999999999999999999` to a signed 64-bit integer", ""},
        {"GET", "/api/sessions/1/summaries/x", true, 400,
         "Invalid URL: Cannot parse the value at index 1 with value `x` to a signed 64-bit integer", ""},
        {"GET", "/api/sessions/%ff", true, 400, "Invalid URL: Invalid UTF-8 in `id`", ""},
        {"GET", "/api/sessions/", true, 404, "", ""},
        {"GET", "/api/nothing", false, 404, "", ""},
        // The documentation files are a fixed set carried in the program, never the file system.
        {"GET", "/etc/passwd", false, 404, "", ""},
        {"GET", "/%2e%2e/%2e%2e/etc/hostname", false, 404, "", ""},
        {"DELETE", "/api/nothing", false, 405, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        std::vector<std::string> headers;
        if (c.with_token) headers.push_back(bearer());
        auto r = send({.method = c.method, .path = c.path, .headers = headers, .body = {}});
        EXPECT_EQ(r.status, c.status);
        // An id of twenty digits does not fit 64 bits and is refused like letters, not cut short.
        // A path with two numbers reports the bad one by its index, counted from 0, and %ff
        // decodes to a byte that is not UTF-8.
        EXPECT_EQ(r.body, c.body);
        // An empty allow means the header is not checked, not that it must be missing.
        if (!c.allow.empty()) {
            EXPECT_EQ(r.header("allow"), c.allow);
        }
        // The cross-origin layer sees every answer, refusals included.
        EXPECT_EQ(r.header("access-control-allow-origin"), "*");
        EXPECT_EQ(r.header("access-control-expose-headers"), "*");
        EXPECT_EQ(r.header("vary"), "origin, access-control-request-method, access-control-request-headers");
        // The content type follows from the body: JSON errors start with a brace, path errors are
        // plain text, and for an empty body nothing is checked.
        if (c.body.starts_with("{")) {
            EXPECT_EQ(r.header("content-type"), "application/json");
        } else if (!c.body.empty()) {
            EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST_P(RoutesTest, PathNumbersWithSignOrLeadingZerosReachTheHandler) {
    // The fixed id lets all three spellings be checked against one row: +7, 007 and %2B7, where
    // %2B is an encoded plus sign, each parse to 7.
    exec("INSERT INTO sessions (id, title, status, created_at) VALUES (7, 'Seven', 'completed', '2025-01-01')");
    for (const char* path : {"/api/sessions/+7", "/api/sessions/007", "/api/sessions/%2B7"}) {
        SCOPED_TRACE(path);
        auto r = get(path, {bearer()});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_TRUE(r.body.starts_with(R"({"id":7,"title":"Seven")")) << r.body;
    }
    // The handler's own JSON refusal, not the router's empty 404.
    auto r = get("/api/sessions/-3/summaries/%2B2", {bearer()});
    // Both numbers parse, to -3 and 2, so a negative id is not a path error; the lookup simply
    // finds nothing.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"error":"Summary not found"})");
}

TEST_P(RoutesTest, OptionsIsAnsweredByTheCrossOriginLayerOnAnyPath) {
    // The list holds protected paths and one that does not exist, all sent without a token. A 200
    // for each means the answer comes before routing and before the token check.
    for (const char* path : {"/api/sessions", "/api/nothing", "/api/templates"}) {
        SCOPED_TRACE(path);
        // Only Origin is sent, so the reply does not depend on the request headers a browser adds
        // to a real preflight.
        auto r = send({.method = "OPTIONS", .path = path, .headers = {"Origin: http://example.test"}, .body = {}});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.header("access-control-allow-origin"), "*");
        EXPECT_EQ(r.header("access-control-allow-methods"), "*");
        EXPECT_EQ(r.header("access-control-allow-headers"), "*");
        // Exposed headers belong to the replies themselves and have no place in a preflight
        // answer. Browsers refuse credentials together with a wildcard origin, so that header must
        // be missing too.
        EXPECT_FALSE(r.has_header("access-control-expose-headers"));
        EXPECT_FALSE(r.has_header("access-control-allow-credentials"));
    }
}

TEST_P(RoutesTest, InfoIsPublicAndGolden) {
    // Compared as one string, so the version, the order of the endpoints and the order of the keys
    // are all fixed here; a new route or version means changing this text as well. The delimiter j
    // is needed because descriptions such as "(JSON)" contain a bracket followed by a quote, which
    // would end a plain raw string.
    const std::string golden =
        R"j({"name":"Quorvane API","version":"1.5.1","docs_url":"/","endpoints":[)j"
        R"j({"method":"POST","path":"/api/recording/start","description":"Start recording","auth":true},)j"
        R"j({"method":"POST","path":"/api/recording/stop","description":"Stop recording","auth":true},)j"
        R"j({"method":"POST","path":"/api/recording/cancel","description":"Cancel & discard recording","auth":true},)j"
        R"j({"method":"POST","path":"/api/recording/pause","description":"Pause recording","auth":true},)j"
        R"j({"method":"POST","path":"/api/recording/resume","description":"Resume recording","auth":true},)j"
        R"j({"method":"GET","path":"/api/recording/status","description":"Get recording status","auth":true},)j"
        R"j({"method":"GET","path":"/api/sessions","description":"List all sessions","auth":true},)j"
        R"j({"method":"GET","path":"/api/sessions/{id}","description":"Get session details","auth":true},)j"
        R"j({"method":"PUT","path":"/api/sessions/{id}","description":"Rename session","auth":true},)j"
        R"j({"method":"DELETE","path":"/api/sessions/{id}","description":"Delete session","auth":true},)j"
        R"j({"method":"GET","path":"/api/sessions/{id}/transcript","description":"Get transcript segments (JSON)","auth":true},)j"
        R"j({"method":"GET","path":"/api/sessions/{id}/transcript/text","description":"Get transcript (plain text)","auth":true},)j"
        R"j({"method":"GET","path":"/api/sessions/{id}/context","description":"Full session + transcript + summaries","auth":true},)j"
        R"j({"method":"POST","path":"/api/sessions/{id}/transcribe","description":"Queue transcription","auth":true},)j"
        R"j({"method":"GET","path":"/api/sessions/{session_id}/summaries","description":"List summaries for session","auth":true},)j"
        R"j({"method":"GET","path":"/api/sessions/{session_id}/summaries/{summary_id}","description":"Get single summary","auth":true},)j"
        R"j({"method":"POST","path":"/api/sessions/{session_id}/summarize","description":"Trigger summary generation","auth":true},)j"
        R"j({"method":"GET","path":"/api/templates","description":"List summary templates","auth":true}]})j";
    auto r = get("/api/info");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, golden);

    // HEAD answers like GET without the body.
    auto head = send({.method = "HEAD", .path = "/api/info", .headers = {}, .body = {}});
    EXPECT_EQ(head.status, 200);
    // The length is that of the body GET would send, although nothing follows it here.
    EXPECT_EQ(head.header("content-length"), std::to_string(golden.size()));
    EXPECT_EQ(head.body, "");
}

TEST_P(RoutesTest, TemplatesInSortOrderThenIdWithoutPrompts) {
    // Inserted before "Tied", so it has the lower id, but its order of 9 still puts it last. Its
    // prompt contains {transcript}, which gives the search at the end of the test something to
    // find should prompts ever be sent.
    exec("INSERT INTO summary_templates (name, slug, description, system_prompt, is_default, sort_order) "
         "VALUES ('Late', 'late', NULL, 'p {transcript}', 0, 9)");
    // Shares order 1 with "Prospecting", which was there first and has the lower id, so "Tied" has
    // to follow it.
    exec("INSERT INTO summary_templates (name, slug, description, system_prompt, is_default, sort_order) "
         "VALUES ('Tied', 'tied', 'same order as Prospecting', 'p', 0, 1)");
    auto r = get("/api/templates", {bearer()});
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = Json::parse(r.body);
    std::vector<std::string> names;
    for (const auto& t : body["templates"]) names.push_back(t["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Action Items", "Prospecting", "Tied", "Project Discussion", "General",
                                               "Late"}));
    // Compared in parts around the id and the description, whose values are not fixed here.
    const auto first = body["templates"][0].dump();
    EXPECT_TRUE(first.starts_with(R"({"id":)")) << first;
    EXPECT_NE(first.find(R"("name":"Action Items","slug":"action_items","description":)"), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with(R"("is_default":true,"sort_order":0})")) << first;
    // Cuts the text at "slug", so the id assigned by the database does not matter, and shows that
    // a NULL description is sent as null.
    EXPECT_EQ(body["templates"][5].dump().substr(body["templates"][5].dump().find("\"slug\"")),
              R"("slug":"late","description":null,"is_default":false,"sort_order":9})");
    EXPECT_EQ(r.body.find("system_prompt"), std::string::npos);
    EXPECT_EQ(r.body.find("{transcript}"), std::string::npos);
}

// Runs each TEST_P above once per protocol, so an expectation added there has to hold for HTTP/1
// and HTTP/2 alike.
INSTANTIATE_TEST_SUITE_P(BothProtocols, RoutesTest, ::testing::Values(kHttp1, kHttp2), protocol_name);

}  // namespace
}  // namespace quorvane::test
