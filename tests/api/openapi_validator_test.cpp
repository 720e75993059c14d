// The served OpenAPI document under an independent validator from npm (the
// 3.1 meta-schema, references that resolve, operation ids that do not repeat).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "api/api_fixture.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {
namespace {

// Runs a Node script over an OpenAPI document in a child process and judges it by exit code and
// printed text. The test validates the served document first, then copies of it with one piece
// replaced, each of which has to fail with its own finding. A status of -1 means the script could
// not be started or did not exit normally, so it is never taken for a pass.
struct Validation {
    int status = -1;
    std::string output;
};

Validation validate(const std::string& document) {
    TempDir dir;
    const auto file = dir / "openapi.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before node opens it.
    std::ofstream(file, std::ios::binary) << document;
    const std::string cmd = "node " + shell_quote(std::string(QV_BINARY_DIR) + "/api-docs/validate-openapi.mjs") + " " +
                            shell_quote(file.string()) + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return {};
    Validation v;
    char buf[4096];
    // The output is read to its end before pclose, since a child with more to say than the pipe
    // holds would otherwise be cut off.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) v.output.append(buf, n);
    const int raw = pclose(pipe);
    v.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return v;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

using OpenApiValidatorTest = ApiServerTest;

TEST_F(OpenApiValidatorTest, ServedDocumentPassesAndBrokenCopiesFail) {
    auto served = curl_get(kHttp1, port, "/api-docs/openapi.json");
    ASSERT_EQ(served.status, 200);
    auto ok = validate(served.body);
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("valid OpenAPI 3.1"), std::string::npos) << ok.output;

    // The validator must see real faults, or its pass above means nothing.
    struct Case {
        std::string from, to, finding;
    };
    for (const auto& c : std::vector<Case>{
             {R"("operationId":"templates_list")", R"("operationId":"sessions_list")", "repeated operationId"},
             {R"(#/components/schemas/InfoResponse")", R"(#/components/schemas/Missing")", "Missing"},
             {R"("description":"API information")", R"("description":7)", "description"},
         }) {
        SCOPED_TRACE(c.to);
        const std::string broken = replaced(served.body, c.from, c.to);
        // replaced returns the text unchanged when the piece is not found, so a renamed operation
        // or schema stops the test here.
        ASSERT_NE(broken, served.body);
        auto v = validate(broken);
        // Node also exits with 1 on an uncaught exception, so the finding's text is checked as
        // well as the code.
        EXPECT_EQ(v.status, 1) << v.output;
        EXPECT_NE(v.output.find(c.finding), std::string::npos) << v.output;
    }
}

}  // namespace
}  // namespace quorvane::test
