// The API's self-description: the served document against a golden copy
// written by hand, and its routes staying open whatever the caller's token.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "api/api_fixture.hpp"
#include "api/openapi/model.hpp"
#include "db/api_tokens.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {
namespace {

// Checks the served OpenAPI document byte for byte against a file read from the source tree, then
// the OpenAPI model classes on their own without a server. The parameterised tests run once per
// protocol and share the fixture's app, state, port and token, so a test that restarts the server
// has to store the new port and token before its next request. A golden file that cannot be opened
// reads as an empty string, which the comparison rules out before it asks the server for anything.
std::string golden_document() {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/api/golden/openapi.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using OpenApiTest = ApiProtocolTest;

TEST_P(OpenApiTest, ServedDocumentIsTheGoldenOneAcrossRestarts) {
    const std::string golden = golden_document();
    ASSERT_FALSE(golden.empty());
    auto first = get("/api-docs/openapi.json");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("content-type"), "application/json");
    EXPECT_EQ(first.header("access-control-allow-origin"), "*");
    EXPECT_EQ(first.body, golden);

    ASSERT_TRUE(api::stop_api_server(app));
    auto restarted = api::start_api_server(app, 0);
    ASSERT_TRUE(restarted) << restarted.error();
    // Later requests are sent with the fixture's port and token, so both must be those of the new
    // server before the next get.
    port = *restarted->port;
    token = *restarted->token;
    EXPECT_EQ(get("/api-docs/openapi.json").body, golden);
}

TEST_P(OpenApiTest, DocumentationRoutesIgnoreTokensAndTheRateLimit) {
    // Each lock is a temporary that ends with its statement, so the test holds no database lock
    // while the server answers the requests below.
    auto revoked = db::create_api_token(**state->db.lock(), db::generate_api_token(), "old", std::nullopt);
    ASSERT_TRUE(revoked);
    ASSERT_TRUE(db::revoke_api_token(**state->db.lock(), revoked->id));

    const std::vector<std::vector<std::string>> callers = {
        {}, {"Authorization: Bearer " + revoked->token}, {"Authorization: Bearer qvtk_unknown"}, {bearer()}};
    for (const auto& headers : callers) {
        SCOPED_TRACE(headers.empty() ? "no token" : headers.front());
        EXPECT_EQ(get("/api-docs/openapi.json", headers).status, 200);
    }

    // Spend the minute: the document must not count towards it, and stays open once it is spent.
    for (int i = 0; i < 59; ++i) ASSERT_EQ(get("/api/templates", {bearer()}).status, 200) << i;
    // The 59 requests above plus the next one make 60. If this request were counted, the next
    // would be the 61st and get 429.
    EXPECT_EQ(get("/api-docs/openapi.json", {bearer()}).status, 200);
    EXPECT_EQ(get("/api/templates", {bearer()}).status, 200) << "the 60th protected request";
    EXPECT_EQ(get("/api/templates", {bearer()}).status, 429);
    EXPECT_EQ(get("/api-docs/openapi.json", {bearer()}).status, 200);

    // Only the page's own files are served, never the file system.
    for (const std::string path : {"/no-such-file.js", "/api-docs/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                                   "/..%2f..%2fetc%2fpasswd", "/api-docs/openapi.json/x"}) {
        SCOPED_TRACE(path);
        auto r = send({.method = "GET", .path = path, .headers = {}, .body = {}});
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
    }
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, OpenApiTest, ::testing::Values(kHttp1, kHttp2), protocol_name);

TEST(OpenApiModel, MapsAreWrittenInByteOrderWhateverTheInsertionOrder) {
    api::openapi::Schema schema = api::openapi::Schema::object();
    // Upper case before lower, a prefix before its extensions, bytes above 0x7f last.
    for (const char* name : {"\xc3\xa9t\xc3\xa9", "b", "ab", "a", "B", "a_b", "aB"})
        schema.field(name, api::openapi::Schema::scalar("string"));
    // Only the property changes: "required" keeps the order of the field calls and does not list
    // "a" twice. In the sorted map "aB", "a_b" and "ab" differ at their second byte, 0x42, 0x5f
    // and 0x62, and 0xc3 comes last only because bytes compare as unsigned.
    schema.properties.insert("a", api::openapi::Schema::nullable("integer", "int64"));  // replaces in place
    EXPECT_EQ(json_text(schema.to_json()),
              R"({"type":"object","required":["été","b","ab","a","B","a_b","aB"],"properties":{"B":{"type":"string"},)"
              R"("a":{"type":["integer","null"],"format":"int64"},"aB":{"type":"string"},"a_b":{"type":"string"},)"
              R"("ab":{"type":"string"},"b":{"type":"string"},"été":{"type":"string"}}})");
}

TEST(OpenApiModel, MergingAPathItemNeverReplacesAFilledSlot) {
    auto operation = [](const char* summary) {
        api::openapi::Operation op;
        op.summary = summary;
        return op;
    };
    api::openapi::PathItem item;
    item.get = operation("first");
    api::openapi::PathItem more;
    more.get = operation("second");
    more.del = operation("gone");
    // The slot for get is already filled and keeps "first"; the one for delete is empty and takes
    // "gone".
    item.merge(std::move(more));
    ASSERT_TRUE(item.get && item.del);
    EXPECT_EQ(item.get->summary, "first");
    EXPECT_EQ(item.del->summary, "gone");
    // Position 1 is directly after the opening brace, so get is the first key.
    EXPECT_EQ(json_text(item.to_json()).find("\"get\""), 1u) << "get is written before delete";
}

}  // namespace
}  // namespace quorvane::test
