// The documentation page carried in the program: its files over HTTP, and the
// page itself in headless Chromium with every other address cut off.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "api/api_fixture.hpp"
#include "json.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {
namespace {

// Fetches the page's files over HTTP and checks status, type and a telltale fragment, then hands
// the page's address to a Node script and checks the JSON report it prints. `run` passes a command
// to the shell and collects its standard output until the pipe ends, and only then closes it. A
// failed `popen` gives an empty string and the exit status is dropped, so the browser test judges
// the script by whether its output parses as a JSON object.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    return out;
}

using DocsPageTest = ApiServerTest;

TEST_F(DocsPageTest, PageFilesAreServedWithTheirTypes) {
    struct Case {
        std::string path, type, contains;
    };
    for (const auto& c : std::vector<Case>{
             {"/", "text/html;charset=utf-8", "<div id=\"swagger-ui\">"},
             {"/index.html", "text/html;charset=utf-8", "./swagger-initializer.js"},
             {"/swagger-initializer.js", "text/javascript;charset=utf-8", "url: \"/api-docs/openapi.json\""},
             {"/swagger-ui-bundle.js", "text/javascript;charset=utf-8", "SwaggerUIBundle"},
             {"/swagger-ui.css", "text/css;charset=utf-8", ".swagger-ui"},
             {"/favicon-32x32.png", "image/png", "PNG"},
         }) {
        SCOPED_TRACE(c.path);
        // No token is sent: these files are served without one.
        auto r = curl_get(kHttp1, port, c.path);
        EXPECT_EQ(r.status, 200);
        // An exact match, so the charset part and its missing space count.
        EXPECT_EQ(r.header("content-type"), c.type);
        // Searches raw bytes, which also works for the image: a PNG file carries the letters PNG
        // in its signature.
        EXPECT_NE(r.body.find(c.contains), std::string::npos);
    }
}

TEST_F(DocsPageTest, PageListsEveryTagAndOperationInChromiumWithoutTheNetwork) {
    const auto artifacts = std::filesystem::path(QV_BINARY_DIR) / "api-artifacts";
    std::filesystem::create_directories(artifacts);
    const auto screenshot = artifacts / "documentation-page.png";
    // Removes the picture of an earlier run, so the existence check at the end proves that this
    // run wrote one.
    std::filesystem::remove(screenshot);
    // The script refuses every request that leaves the page's own server and reports it.
    const std::string out = run("node " + shell_quote(std::string(QV_BINARY_DIR) + "/api-docs/check-page.mjs") + " " +
                                shell_quote("http://127.0.0.1:" + std::to_string(port) + "/") + " " +
                                shell_quote(screenshot.string()) + " 2>&1");
    // The command sends its error output into the same text, so a script that fails to start
    // yields something that does not parse, and the assertion prints it.
    auto report = json_parse(out);
    ASSERT_TRUE(report && report->is_object()) << out;

    EXPECT_EQ((*report)["tags"], Json::parse(R"(["info","recording","sessions","summaries","templates"])"));
    // A set makes the comparison independent of the order in which the page lists the operations.
    std::set<std::string> operations;
    for (const auto& id : (*report)["operations"]) operations.insert(id.get<std::string>());
    EXPECT_EQ(operations,
              (std::set<std::string>{"info_handler", "start", "stop", "cancel", "pause", "resume", "status",
                                     "sessions_list", "sessions_get", "update", "delete", "get_transcript",
                                     "get_transcript_text", "get_context", "transcribe", "summaries_list",
                                     "summaries_get", "summarize", "templates_list"}));
    // The set hides repeats, so the raw list is counted as well: 19 names and 19 entries mean none
    // is listed twice.
    EXPECT_EQ((*report)["operations"].size(), 19u);
    EXPECT_EQ((*report)["outside"], Json::array()) << "the page reached beyond its server";

    // "Try it out" on GET /api/info shows the live answer (the page pretty-prints it).
    const auto& tried = (*report)["tryItOut"];
    // A missing field falls back to an empty string, so it shows up as a failed check and not as
    // an exception.
    EXPECT_EQ(tried.value("status", ""), "200");
    auto shown = json_parse(tried.value("body", ""));
    auto live = json_parse(curl_get(kHttp1, port, "/api/info").body);
    ASSERT_TRUE(shown && live) << tried.dump();
    // Both sides are compared as parsed values, so the page's indentation makes no difference.
    EXPECT_EQ(*shown, *live);
    EXPECT_TRUE(std::filesystem::exists(screenshot)) << "kept as a test artefact to look at";
}

}  // namespace
}  // namespace quorvane::test
