// JSON request bodies: the readers' rules, and the HTTP layer's refusals in
// their order (path, content type, length, syntax, shape) on the real server.
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "api/request_body.hpp"

namespace quorvane::test {
namespace {

// The first prefix goes with status 400, the second with 422. Texts are matched by their
// beginning, so a row that adds nothing to the prefix leaves the parser's own wording open.
constexpr std::string_view kSyntax = "Failed to parse the request body as JSON: ";
constexpr std::string_view kShape = "Failed to deserialize the JSON body into the target type: ";

api::ApiRequest json_request(std::string body, std::string type = "application/json") {
    api::ApiRequest r{.method = "POST", .target = "/", .headers = {}, .body = std::move(body)};
    if (!type.empty()) r.headers.emplace_back("content-type", std::move(type));
    return r;
}

TEST(RequestBody, SummarizeRequestForms) {
    struct Case {
        std::string body;
        std::optional<std::int64_t> id;  // accepted with this id
        int status;                      // else refused with this status
        std::string text;                // and a text that begins so
    };
    // An object is read by name and an array by position, so [3] equals the object form. Only a
    // key at the top level counts, which is why the nested 9 is ignored. The id must fit in 64
    // signed bits: the lowest value passes, while 9223372036854775808, one above the highest, is a
    // shape error. An empty array is a shape error too, but a second element is a syntax error.
    const std::vector<Case> cases = {
        {R"({"template_id":3})", 3, 0, ""},
        {R"({"other":[1,{"template_id":9}],"template_id":3})", 3, 0, ""},
        {" [3] \n", 3, 0, ""},
        {R"({"template_id":-9223372036854775808})", INT64_MIN, 0, ""},
        {R"({"template_id":"3"})", std::nullopt, 422, std::string(kShape) + "template_id: invalid type: string"},
        {R"({"template_id":3.0})", std::nullopt, 422, std::string(kShape) + "template_id: invalid type: floating"},
        {R"({"template_id":null})", std::nullopt, 422, std::string(kShape) + "template_id: invalid type: null"},
        {R"({"template_id":9223372036854775808})", std::nullopt, 422, std::string(kShape) + "template_id: invalid value"},
        {"{}", std::nullopt, 422, std::string(kShape) + "missing field `template_id`"},
        {R"({"Template_id":3})", std::nullopt, 422, std::string(kShape) + "missing field `template_id`"},
        {R"({"template_id":3,"template_id":4})", std::nullopt, 422, std::string(kShape) + "duplicate field `template_id`"},
        {"[]", std::nullopt, 422, std::string(kShape) + "invalid length 0"},
        {"3", std::nullopt, 422, std::string(kShape) + "invalid type"},
        {"[3,4]", std::nullopt, 400, std::string(kSyntax) + "trailing elements"},
        {"", std::nullopt, 400, std::string(kSyntax)},
        {R"({"template_id":3} x)", std::nullopt, 400, std::string(kSyntax)},
        {R"({"template_id":)", std::nullopt, 400, std::string(kSyntax)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = api::read_summarize_request(json_request(c.body));
        // The reader returns either the parsed request or a finished response, so a refusal can be
        // checked down to its content type.
        if (c.id) {
            ASSERT_TRUE(r) << r.error().body;
            EXPECT_EQ(r->template_id, *c.id);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().status, static_cast<unsigned>(c.status));
            EXPECT_TRUE(r.error().body.starts_with(c.text)) << r.error().body;
            EXPECT_EQ(r.error().header("content-type"), "text/plain; charset=utf-8");
        }
    }
}

TEST(RequestBody, UpdateSessionRequestTakesAnyStringTitle) {
    // The raw string holds a backslash and an n, which JSON decoding turns into one newline. The
    // unknown key x is ignored.
    for (auto [body, title] : std::vector<std::pair<std::string, std::string>>{
             {R"({"title":""})", ""}, {R"(["Ünïcode"])", "Ünïcode"}, {R"({"title":"a\nb","x":null})", "a\nb"}}) {
        auto r = api::read_update_session_request(json_request(body));
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->title, title);
    }
    // A null is a wrong type, not an empty title, and names match by case, so "Title" leaves the
    // field missing.
    for (const char* body : {R"({"title":null})", R"({"title":1})", R"({"Title":"x"})"}) {
        auto r = api::read_update_session_request(json_request(body));
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error().status, 422u);
    }
}

TEST(RequestBody, JsonContentTypes) {
    // Letter case and parameters after the semicolon do not matter, and a +json suffix counts
    // under application.
    for (const char* t : {"application/json", "application/json; charset=utf-8", "Application/JSON",
                          "application/vnd.api+json", "application/problem+json;x=y"})
        EXPECT_TRUE(api::is_json_content_type(t)) << t;
    // The suffix needs a name before it, so "application/+json" fails.
    for (const char* t : {"", "text/plain", "application/jsonx", "application/+json", "text/json", "application"})
        EXPECT_FALSE(api::is_json_content_type(t)) << t;
}

using BodyOrderTest = ApiProtocolTest;

TEST_P(BodyOrderTest, RefusalsComeInTheirOrder) {
    // One byte too long and all spaces, so it would also fail as JSON; a 413 shows that length is
    // judged before syntax.
    const std::string big(api::kMaxBodyBytes + 1, ' ');
    // A valid body of exactly the limit.
    std::string at_limit = R"({"title":")";
    // The opening is 10 bytes and the closing 2, so the filler is the limit less 12.
    at_limit += std::string(api::kMaxBodyBytes - at_limit.size() - 2, 'a') + "\"}";
    ASSERT_EQ(at_limit.size(), api::kMaxBodyBytes);
    struct Case {
        std::string path;
        std::optional<std::string> type;
        std::string body;
        bool with_token;
        int status;  // 0: reaches the handler
        std::string text;
    };
    // Where a row breaks several rules, the expected answer names the earliest. "/api/sessions/x"
    // with plain text and the oversized body fails on path, type and length and gets 400 for the
    // path; the same type and body on a good path get 415, and with the JSON type 413. The first
    // row lacks both token and type, and the token comes first.
    const std::vector<Case> cases = {
        {"/api/sessions/1", std::nullopt, R"({"title":"x"})", false, 401, ""},
        {"/api/sessions/x", "text/plain", big, true, 400, "Invalid URL: "},
        {"/api/sessions/1", std::nullopt, R"({"title":"x"})", true, 415,
         "Expected request with `Content-Type: application/json`"},
        {"/api/sessions/1", "text/plain", big, true, 415, "Expected request with `Content-Type: application/json`"},
        {"/api/sessions/1", "application/json", big, true, 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"/api/sessions/1", "application/json", "{", true, 400, std::string(kSyntax)},
        {"/api/sessions/1", "application/json", R"({"title":1})", true, 422, std::string(kShape) + "title: "},
        {"/api/sessions/1", "application/json; charset=utf-8", R"({"title":"x"})", true, 0, ""},
        {"/api/sessions/1", "application/json", at_limit, true, 0, ""},
        {"/api/sessions/1/summarize", "application/json", "[7]", true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.type.value_or("(no type)") + " " + std::to_string(c.body.size()));
        // Built by hand because call() adds the token to every request and can name no type but
        // JSON.
        std::vector<std::string> headers;
        if (c.with_token) headers.push_back(bearer());
        // curl takes a header with nothing after the colon as an order to leave it out, so the
        // request carries no type.
        headers.push_back(c.type ? "Content-Type: " + *c.type : "Content-Type:");
        const std::string method = c.path.ends_with("summarize") ? "POST" : "PUT";
        auto r = send({.method = method, .path = c.path, .headers = headers, .body = c.body});
        if (c.status == 0) {
            // Only the body refusals are ruled out, since the handler's own status is not at issue
            // here. Its answer must open like a JSON object, unlike the plain-text refusals.
            EXPECT_TRUE(r.status != 400 && r.status != 413 && r.status != 415 && r.status != 422) << r.status;
            EXPECT_TRUE(r.body.starts_with("{")) << r.body.substr(0, 200);
        } else {
            EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
            EXPECT_TRUE(r.body.starts_with(c.text)) << r.body.substr(0, 200);
        }
    }
}

// Runs the test once per protocol; protocol_name supplies the http1 or http2 ending of each test's
// name.
INSTANTIATE_TEST_SUITE_P(BothProtocols, BodyOrderTest, ::testing::Values(kHttp1, kHttp2), protocol_name);

}  // namespace
}  // namespace quorvane::test
