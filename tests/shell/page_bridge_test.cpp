// The page bridge inside real windows, with scripted commands in place of the
// program's: a command that never answers, one that ends without answering,
// a request body that is not JSON, and the shell torn down mid-call.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "json.hpp"
#include "shell/app_window.hpp"
#include "shell/shell.hpp"
#include "shell/url_schemes.hpp"
#include "shell/window_set.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

static void init_shell_resources() { Q_INIT_RESOURCE(shell); }

namespace quorvane::shell {
namespace {

// Runs `script` in the page and returns what it evaluates to, as JSON (the
// script's value goes through JSON.stringify).
Json evaluate(QWebEnginePage* page, const QString& script) {
    QEventLoop loop;
    std::optional<QString> result;
    page->runJavaScript(QStringLiteral("JSON.stringify((() => { %1 })() ?? null)").arg(script),
                        [&](const QVariant& value) {
                            result = value.toString();
                            loop.quit();
                        });
    QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
    loop.exec();
    return result ? Json::parse(result->toStdString()) : Json("no answer from the page");
}

// Lets the event loop run until `check` holds or the time is up.
template <class Check>
bool spin_until(Check check, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A data folder of its own and the Qt application the shell runs in.
struct QtForShell {
    QtForShell() {
        init_shell_resources();
        register_url_schemes();
    }
    test::TempDir dir;
    test::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
    test::ScopedEnv flags{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu"};
    int argc = 1;
    char name[17] = "page_bridge_test";
    char* argv[2] = {name, nullptr};
    QApplication qt{argc, argv};
};

bool has_bridge(QWebEnginePage* page) {
    return spin_until([&] { return evaluate(page, "return typeof window.__QUORVANE__;") == "object"; });
}

TEST(PageBridge, ACommandWithoutAnswerHoldsOnlyItsOwnCallAndBadJsonRunsNothing) {
    QtForShell qt;
    std::optional<core::Responder> held;
    int echoes = 0;
    CommandHandler commands = [&](const core::AppHandlePtr&, std::string_view command, core::InvokePayload payload,
                                  core::Responder respond) {
        if (command == "hold") {
            held = std::move(respond);
        } else if (command == "drop") {
            // The responder goes away unanswered.
        } else if (command == "echo") {
            ++echoes;
            respond(true, json_text(std::get<Json>(payload)));
        } else {
            return false;
        }
        return true;
    };
    Shell shell(commands);
    AppWindow* main = shell.windows().find("main");
    ASSERT_NE(main, nullptr);
    QWebEnginePage* page = main->page();
    ASSERT_TRUE(has_bridge(page));

    evaluate(page, R"(
        window.__r = {};
        for (const n of ['hold', 'drop'])
          window.__QUORVANE__.invoke(n).then((v) => { window.__r[n] = ['ok', v]; }, (e) => { window.__r[n] = ['err', e]; });
    )");
    const auto result_of = [&](const char* call) { return evaluate(page, QStringLiteral("return window.__r.%1;").arg(call)); };
    const Json unanswered = Json::array({"err", "command ended without a reply"});

    // The dropped one is answered for its command; the held one keeps waiting
    // while other calls come and go.
    ASSERT_TRUE(spin_until([&] { return result_of("drop") == unanswered; })) << result_of("drop");
    ASSERT_TRUE(held.has_value());
    evaluate(page, R"(
        window.__QUORVANE__.invoke('echo', { a: [1, 'ä'] }).then((v) => { window.__r.echo = ['ok', v]; });
    )");
    ASSERT_TRUE(spin_until([&] { return !result_of("echo").is_null(); }));
    EXPECT_EQ(result_of("echo"), Json::parse(R"(["ok", {"a": [1, "ä"]}])"));
    EXPECT_TRUE(result_of("hold").is_null());

    // A body that is not JSON is answered with the reader's error and reaches no command.
    evaluate(page, QStringLiteral(R"(
        fetch('/__bridge/echo', { method: 'POST', body: '{"a":',
                                  headers: { 'Content-Type': 'application/json', '%1': '%2' } })
          .then((r) => r.json()).then((v) => { window.__r.bad = v; });
    )").arg(QString::fromUtf8(kWindowTokenHeader.data(), static_cast<qsizetype>(kWindowTokenHeader.size())),
            QString::fromLatin1(main->token())));
    ASSERT_TRUE(spin_until([&] { return !result_of("bad").is_null(); }));
    const Json bad = result_of("bad");
    ASSERT_TRUE(bad.is_array() && bad.size() == 2) << bad;
    EXPECT_EQ(bad[0], 0);
    EXPECT_NE(bad[1].get<std::string>().find("parse error"), std::string::npos) << bad;
    EXPECT_EQ(echoes, 1);

    // Once the held command lets go of its responder, its page hears the same.
    held.reset();
    EXPECT_TRUE(spin_until([&] { return result_of("hold") == unanswered; })) << result_of("hold");
}

// The program ends while its pages are calling: the engine still starts
// requests that were under way as it lets go of the web profile, after the
// windows are gone. None of them may reach the bridge or a command then.
TEST(PageBridge, AShellTornDownWhileItsPagesCallRunsNoCallAfterwards) {
    QtForShell qt;
    bool torn_down = false;
    int calls = 0;
    int late_calls = 0;
    CommandHandler commands = [&](const core::AppHandlePtr&, std::string_view, core::InvokePayload,
                                  core::Responder respond) {
        ++calls;
        if (torn_down) ++late_calls;
        respond(true, "null");
        return true;
    };
    auto shell = std::make_unique<Shell>(commands);
    for (const char* label : {"main", "overlay", "setup", "update"}) {
        AppWindow* window = shell->windows().find(label);
        ASSERT_NE(window, nullptr) << label;
        ASSERT_TRUE(has_bridge(window->page())) << label;
        evaluate(window->page(), R"(
            setInterval(() => { for (let i = 0; i < 8; ++i) window.__QUORVANE__.invoke('echo').catch(() => {}); }, 1);
        )");
    }
    ASSERT_TRUE(spin_until([&] { return calls > 400; })) << calls;
    // The exit work runs outside the event loop, while the pages' requests queue up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    torn_down = true;
    test::LogCapture log;
    shell.reset();
    EXPECT_EQ(late_calls, 0);
    EXPECT_FALSE(log.contains("Refused a bridge request"));
}

}  // namespace
}  // namespace quorvane::shell
