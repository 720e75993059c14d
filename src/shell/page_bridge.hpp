#pragma once
// The page bridge: a page's invoke(name, args) arrives as a POST on the app
// origin's bridge path, carrying the calling window's token. Names that begin
// with "plugin:" are the shell's own operations (events between pages, window
// control, opener, process, updater); every other name goes to the command dispatcher.
// The reply body is the JSON array [1, reply] or [0, error text].
#include <functional>
#include <memory>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"

class QWebEngineUrlRequestJob;

namespace quorvane::updater {
class Updater;
}

namespace quorvane::shell {

class WindowSet;
class AppWindow;

using CommandHandler =
    std::function<bool(const core::AppHandlePtr&, std::string_view, core::InvokePayload, core::Responder)>;

// What the bridge's shell operations need beyond the windows.
struct BridgeHost {
    std::function<core::AppHandlePtr()> app;
    std::function<void(int code)> exit;
    std::function<void()> restart;
    std::shared_ptr<updater::Updater> updater;  // none: the updater operations fail
};

class PageBridge {
public:
    PageBridge(WindowSet& windows, BridgeHost host, CommandHandler commands);

    // GUI thread; the job is answered now or later, from any thread.
    void handle(QWebEngineUrlRequestJob* job);

private:
    void run_plugin(AppWindow& caller, std::string_view name, const core::InvokePayload& payload,
                    const core::Responder& respond);

    WindowSet& windows_;
    BridgeHost host_;
    CommandHandler commands_;
};

// The responder of one request: answers the job once, on the GUI thread; when
// every copy is dropped unanswered, the page gets an error instead of waiting
// for ever.
core::Responder make_responder(QWebEngineUrlRequestJob* job);

}  // namespace quorvane::shell
