// The documentation page carried in the program: its files over HTTP, and the
// page itself in headless Chromium with every address but loopback cut off.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "api/api_fixture.hpp"

namespace quorvane::test {
namespace {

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
        auto r = curl_get(kHttp1, port, c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), c.type);
        EXPECT_NE(r.body.find(c.contains), std::string::npos);
    }
}

TEST_F(DocsPageTest, PageListsEveryTagAndOperationInChromiumWithoutTheNetwork) {
    TempDir profile;
    const auto artifacts = std::filesystem::path(QV_BINARY_DIR) / "api-artifacts";
    std::filesystem::create_directories(artifacts);
    const auto screenshot = artifacts / "documentation-page.png";
    std::filesystem::remove(screenshot);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // Everything but loopback goes to a closed port, so a page that reached out would show it in the log.
    const std::string chromium = "chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                 "--proxy-server=http://127.0.0.1:9 --proxy-bypass-list=127.0.0.1 "
                                 "--virtual-time-budget=15000 --user-data-dir=" +
                                 shell_quote(profile.path().string()) + " ";
    const std::string dom = run(chromium + "--dump-dom " + shell_quote(url) + " 2>/dev/null");

    std::set<std::string> tags;
    const std::regex tag_re(R"re(data-tag="([^"]+)")re");
    for (std::sregex_iterator it(dom.begin(), dom.end(), tag_re), end; it != end; ++it) tags.insert((*it)[1]);
    EXPECT_EQ(tags, (std::set<std::string>{"info", "recording", "sessions", "summaries", "templates"}));

    std::set<std::string> operations;
    const std::regex op_re(R"re(id="operations-(info|recording|sessions|summaries|templates)-([^"]+)")re");
    for (std::sregex_iterator it(dom.begin(), dom.end(), op_re), end; it != end; ++it) operations.insert((*it)[2]);
    EXPECT_EQ(operations,
              (std::set<std::string>{"info_handler", "start", "stop", "cancel", "pause", "resume", "status",
                                     "sessions_list", "sessions_get", "update", "delete", "get_transcript",
                                     "get_transcript_text", "get_context", "transcribe", "summaries_list",
                                     "summaries_get", "summarize", "templates_list"}));
    EXPECT_NE(dom.find("Quorvane API"), std::string::npos);

    run(chromium + "--window-size=1280,2400 --screenshot=" + shell_quote(screenshot.string()) + " " +
        shell_quote(url) + " >/dev/null 2>&1");
    EXPECT_TRUE(std::filesystem::exists(screenshot)) << "kept as a test artefact to look at";
}

}  // namespace
}  // namespace quorvane::test
