/*
 * Answers the requests that pages make to the program, each a POST whose path names a command.
 * PageBridge::handle checks who is calling, turns the body into a payload and wraps the job in a
 * responder. Names starting with "plugin:" then go through run_plugin to the table in plugin_ops,
 * other names to the command handler given at construction. Answers may come from another thread,
 * so the responder sends them through run_on_gui, and it lets just the first answer through.
 */
#include "page_bridge.hpp"

#include <QBuffer>
#include <QPointer>
#include <QUrl>
#include <QWindow>
#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <atomic>
#include <expected>
#include <format>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "shell/app_identity.hpp"
#include "shell/gui_thread.hpp"
#include "shell/system_opener.hpp"
#include "shell/url_schemes.hpp"
#include "shell/window_set.hpp"
#include "updater/updater.hpp"

namespace quorvane::shell {

namespace {

constexpr std::string_view kTarget = "quorvane_lib::shell::bridge";
constexpr std::string_view kPluginPrefix = "plugin:";

// The body is a two-element array, a success flag and the value, so a null result is sent as
// [1,null]. json_text goes in unescaped and must already be valid JSON; plain error text has to
// pass through error_json first.
void reply_now(QWebEngineUrlRequestJob* job, bool ok, const std::string& json_text) {
    QByteArray body = ok ? QByteArrayLiteral("[1,") : QByteArrayLiteral("[0,");
    body += QByteArray::fromStdString(json_text);
    body += ']';
    // The job is the buffer's parent, so the buffer lives as long as the engine may read from it
    // and goes with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    job->setAdditionalResponseHeaders({{"Cache-Control", "no-store"}});
    job->reply("application/json", buffer);
}

// Shared by the copies of one responder. When the last copy goes and nobody has answered, the
// destructor sends an error, so a command that drops its responder does not leave the page
// waiting.
struct PendingReply {
    explicit PendingReply(QWebEngineUrlRequestJob* j) : job(j) {}
    ~PendingReply() {
        if (!answered.exchange(true)) send(false, json_text(Json("command ended without a reply")));
    }
    void send(bool ok, std::string text) {
        // Captures the job pointer and not this, because the destructor also calls send and a
        // queued function would then outlive the object.
        run_on_gui([job = job, ok, text = std::move(text)] {
            if (job) reply_now(job, ok, text);
        });
    }
    // Turns null when the engine deletes the job, for instance while a slow command runs; send
    // tests it on the GUI thread just before replying.
    QPointer<QWebEngineUrlRequestJob> job;
    std::atomic<bool> answered{false};
};

std::string error_json(std::string_view text) { return json_text(Json(std::string(text))); }

// A page's request body is read up to this size (a long template prompt, a long
// stack trace); a larger one is refused without being read further.
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

// The whole body in one read. The engine hands a large body over as a pipe
// that one read drains to its end, and a further read would start the pipe
// over: so exactly one read, of one byte more than the cap, which tells a body
// at the cap from one past it.
std::expected<QByteArray, std::string> read_body(QIODevice* device) {
    // A missing or unopenable body counts as empty, which handle turns into an empty argument
    // object.
    if (device == nullptr) return QByteArray();
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) return QByteArray();
    QByteArray body(kMaxBodyBytes + 1, Qt::Uninitialized);
    const qint64 read = device->read(body.data(), body.size());
    // The cap is 16777216 bytes and the buffer holds 16777217, so a read that fills the buffer
    // proves the body is too long, while one of exactly 16777216 passes.
    if (read > kMaxBodyBytes)
        return std::unexpected(std::format("Request body larger than {} MiB", kMaxBodyBytes / (1024 * 1024)));
    // A failed read returns -1 and becomes an empty body. The squeeze then gives back the rest of
    // the 16 MiB buffer, which a small body would otherwise keep allocated.
    body.resize(std::max<qint64>(read, 0));
    body.squeeze();
    return body;
}

// One call of a shell operation: who called, with what, and what runs once
// the page has its answer (ending or restarting the program).
struct PluginCall {
    // The references hold just while run_plugin is on the stack; work that goes on later must copy
    // what it needs.
    WindowSet& windows;
    const BridgeHost& host;
    AppWindow& caller;
    std::string_view name;
    const Json& object;  // the arguments; anything but an object counts as none
    const core::Responder& respond;
    std::function<void()> after_reply;
    bool answers_later = false;  // the operation took `respond` to answer from a task

    // Window operations name their window by label; the caller's own by default.
    std::pair<AppWindow*, std::string> target_window() const {
        std::string label{caller.label()};
        // A label that is not a string is ignored like a missing one, so the operation then acts
        // on the caller's window. The label is returned even when no window has it, for the error
        // text.
        if (auto it = object.find("label"); it != object.end() && it->is_string()) label = it->get<std::string>();
        return {windows.find(label), label};
    }
};

using PluginOp = std::function<core::Reply(PluginCall&)>;

// An operation whose arguments, named by `keys`, the command table's binder
// reads as T... before `body` runs.
template <class... T, class F>
PluginOp bound(std::array<std::string_view, sizeof...(T)> keys, F body) {
    // The keys pair with T... by position, so their order must match the parameters of body after
    // the call itself. An argument that does not bind ends the operation with the binder's error,
    // before body has had any effect.
    return [keys, body = std::move(body)](PluginCall& call) -> core::Reply {
        auto args = core::bind_args<T...>(call.name, keys, core::InvokePayload(call.object));
        if (!args) return fail_text(std::move(args.error()));
        return std::apply([&](auto&&... a) { return body(call, std::move(a)...); }, std::move(*args));
    };
}

// A window operation on the target window.
template <class F>
PluginOp on_window(F body) {
    // Looks the window up anew on each call, so body can rely on a window that exists at that
    // moment.
    return [body = std::move(body)](PluginCall& call) -> core::Reply {
        auto [window, label] = call.target_window();
        if (!window) return fail_text(std::format("window not found: {}", label));
        return body(call, *window);
    };
}

// Turns a status into a reply: null on success, else its error text.
core::Reply done(const Status& status) {
    if (!status) return fail_text(status.error().text());
    return Json(nullptr);
}

core::Reply emit_event(PluginCall& call, const std::string& event, const std::optional<std::string>& target) {
    if (event.empty()) return fail_text("event name must not be empty");
    auto payload = call.object.find("payload");
    // An event sent without a payload reaches its listeners with null.
    const std::string payload_json = json_text(payload == call.object.end() ? Json() : *payload);
    if (target) call.windows.emit_to(*target, event, payload_json);
    else call.windows.emit_to_all(event, payload_json);
    return Json(nullptr);
}

constexpr std::string_view kUpdaterProgressEvent = "updater-download-progress";

// The updater's calls block on the network and the disk, so each runs as a
// task and answers the page from there.
template <class F>
PluginOp updater_task(std::string name, F body) {
    // Builds an operation that returns at once and leaves the answer to a spawned task. body runs
    // on that task, so it must not touch windows directly; it gets a guarded pointer and the
    // caller's label to use through run_on_gui.
    return [name = std::move(name), body = std::move(body)](PluginCall& call) -> core::Reply {
        std::shared_ptr<updater::Updater> updater = call.host.updater;
        if (!updater) return fail_text("The updater is not available");
        // Set only after the updater is known to exist: the failure above is still answered by
        // run_plugin, whereas from here on the task answers.
        call.answers_later = true;
        // Everything is captured by value because the call is gone when the task runs. The shared
        // pointer keeps the updater alive until the task ends, and the copied responder keeps the
        // page's request open.
        core::runtime().spawn(name, [updater, body, respond = call.respond,
                                     windows = QPointer<WindowSet>(&call.windows),
                                     label = std::string(call.caller.label())] {
            auto reply = body(*updater, windows, label);
            if (reply) respond(true, json_text(*reply));
            else respond(false, error_json(reply.error()));
        });
        // This value is not sent; run_plugin just needs a success here to leave the answer to the
        // task.
        return Json();
    };
}

// Built on first use and then shared by later calls. The keys are views of string literals, so
// they stay valid for the whole run.
const std::unordered_map<std::string_view, PluginOp>& plugin_ops() {
    static const std::unordered_map<std::string_view, PluginOp> ops = {
        {"plugin:event|emit",
         bound<std::string>({"event"}, [](PluginCall& c, std::string event) { return emit_event(c, event, {}); })},
        {"plugin:event|emit_to",
         bound<std::string, std::string>({"event", "target"}, [](PluginCall& c, std::string event, std::string target) {
             return emit_event(c, event, target);
         })},
        // Only a label of the fixed window table: pages never make windows of their own.
        {"plugin:window|recreate", [](PluginCall& c) -> core::Reply {
             // Unlike the operations made with on_window, this one has no default: a missing label
             // is an error and does not mean the caller's own window.
             auto it = c.object.find("label");
             if (it == c.object.end() || !it->is_string()) return fail_text("invalid args for command `recreate`: label");
             const std::string label = it->get<std::string>();
             AppWindow* window = c.windows.recreate(label);
             if (!window) return fail_text(std::format("window not found: {}", label));
             window->show_and_focus();
             return Json();
         }},
        {"plugin:window|show", on_window([](PluginCall&, AppWindow& w) -> core::Reply { return w.show(), Json(); })},
        {"plugin:window|hide", on_window([](PluginCall&, AppWindow& w) -> core::Reply { return w.hide(), Json(); })},
        {"plugin:window|set_focus", on_window([](PluginCall&, AppWindow& w) -> core::Reply {
             w.raise();
             w.activateWindow();
             return Json();
         })},
        {"plugin:window|close", on_window([](PluginCall&, AppWindow& w) -> core::Reply { return w.close(), Json(); })},
        {"plugin:window|destroy",
         on_window([](PluginCall&, AppWindow& w) -> core::Reply { return w.destroy_window(), Json(); })},
        {"plugin:window|is_visible",
         on_window([](PluginCall&, AppWindow& w) -> core::Reply { return Json(w.isVisible()); })},
        {"plugin:window|set_size", on_window([](PluginCall& c, AppWindow& w) -> core::Reply {
             auto size = bound<std::optional<std::int64_t>, std::optional<std::int64_t>>(
                 {"width", "height"}, [&](PluginCall&, auto width, auto height) -> core::Reply {
                     // A missing size becomes -1 and so fails the same range check as a bad one.
                     // The check is made on the 64-bit values, before the casts to int: 16384
                     // passes, while 0 and 16385 are refused.
                     const auto wide = width.value_or(-1), high = height.value_or(-1);
                     if (wide < 1 || high < 1 || wide > 16384 || high > 16384)
                         return fail_text(
                             "invalid args for command `set_size`: width and height must be from 1 to 16384");
                     w.set_content_size(static_cast<int>(wide), static_cast<int>(high));
                     return Json();
                 });
             return size(c);
         })},
        {"plugin:window|start_dragging", on_window([](PluginCall&, AppWindow& w) -> core::Reply {
             // Qt has no window handle until the native window is created; the drag is then
             // skipped and the page still gets a success.
             if (QWindow* handle = w.windowHandle()) handle->startSystemMove();
             return Json();
         })},
        {"plugin:window|intercept_close", on_window([](PluginCall& c, AppWindow& w) -> core::Reply {
             // Since the label can name another window, this comparison keeps one page from
             // holding up the closing of another's window.
             if (&w != &c.caller) return fail_text("only a window's own page may take over its close request");
             auto set = bound<bool>({"enabled"}, [&](PluginCall&, bool enabled) -> core::Reply {
                 w.set_close_intercepted(enabled);
                 return Json();
             });
             return set(c);
         })},
        {"plugin:opener|open_url", bound<std::string>({"url"}, [](PluginCall&, std::string url) -> core::Reply {
             if (!is_openable_url(url)) return fail_text(std::format("Not allowed to open url {}", url));
             return done(open_with_system(url));
         })},
        {"plugin:opener|reveal_item_in_dir",
         bound<std::string>({"path"}, [](PluginCall& c, std::string path) -> core::Reply {
             // The application handle may already be gone while the program shuts down, so it is
             // tested before its data folder is asked for.
             const core::AppHandlePtr app = c.host.app();
             if (!app) return fail_text("the application is shutting down");
             auto root = app->app_data_dir();
             if (!root) return fail_text(root.error().text());
             return done(reveal_in_folder(path, *root));
         })},
        {"plugin:process|exit",
         bound<std::optional<std::int64_t>>({"code"}, [](PluginCall& c, std::optional<std::int64_t> code) {
             // Only stored here. run_plugin calls it after responding, as an immediate exit could
             // end the program before the page has its answer. A missing code means 0.
             c.after_reply = [&host = c.host, code = static_cast<int>(code.value_or(0))] { host.exit(code); };
             return core::Reply(Json());
         })},
        {"plugin:process|restart", [](PluginCall& c) -> core::Reply {
             c.after_reply = [&host = c.host] { host.restart(); };
             return Json();
         }},
        {"plugin:updater|check",
         updater_task("updater check", [](updater::Updater& u, const QPointer<WindowSet>&, const std::string&) -> core::Reply {
             auto offer = u.check();
             if (!offer) return fail_text(std::move(offer.error()));
             return updater::offer_json(*offer, u.config().current_version);
         })},
        // Progress goes to the calling window only, queued on the GUI thread
        // ahead of the reply.
        {"plugin:updater|download_and_install",
         updater_task("updater install", [](updater::Updater& u, const QPointer<WindowSet>& windows,
                                            const std::string& label) -> core::Reply {
             auto installed = u.download_and_install([&](const updater::DownloadEvent& event) {
                 // The event becomes text on the task's thread, so the queued function does not
                 // depend on the event's lifetime. The window set is tested on the GUI thread,
                 // where it may be gone by the time this runs.
                 run_on_gui([windows, label, payload = json_text(event.to_json())] {
                     if (windows) windows->emit_to(label, kUpdaterProgressEvent, payload);
                 });
             });
             if (!installed) return fail_text(std::move(installed.error()));
             return Json();
         })},
        {"plugin:app|version", [](PluginCall&) -> core::Reply { return Json(std::string(kProductVersion)); }},
        {"plugin:app|name", [](PluginCall&) -> core::Reply { return Json(std::string(kProductName)); }},
    };
    return ops;
}

}  // namespace

core::Responder make_responder(QWebEngineUrlRequestJob* job) {
    // Each copy of the responder holds this same state, so the flag is common to all of them.
    auto pending = std::make_shared<PendingReply>(job);
    return [pending](bool ok, std::string text) {
        // The atomic exchange lets exactly one caller pass, even when two threads answer at once;
        // later answers are dropped without an error.
        if (pending->answered.exchange(true)) return;
        pending->send(ok, std::move(text));
    };
}

PageBridge::PageBridge(WindowSet& windows, BridgeHost host, CommandHandler commands)
    : windows_(windows), host_(std::move(host)), commands_(std::move(commands)) {}

void PageBridge::handle(QWebEngineUrlRequestJob* job) {
    // Only the app's own pages, inside one of its windows, reach the bridge.
    const QUrl initiator = job->initiator();
    const auto headers = job->requestHeaders();
    // The token in the header identifies the window. All three conditions below must hold: a POST,
    // the app's exact origin as initiator, and a token that belongs to a window.
    AppWindow* caller =
        windows_.find_by_token(headers.value(QByteArray(kWindowTokenHeader.data(), kWindowTokenHeader.size())));
    if (job->requestMethod() != "POST" || initiator.toString(QUrl::FullyEncoded).toStdString() != kAppOrigin ||
        caller == nullptr) {
        logging::warn(kTarget, "Refused a bridge request from {}", initiator.toDisplayString().toStdString());
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }

    const std::string path = job->requestUrl().path(QUrl::FullyDecoded).toStdString();
    // What follows the bridge path is the command name, "plugin:" prefix included, since the
    // table's keys carry it too.
    const std::string name = path.substr(kBridgePath.size());

    auto read = read_body(job->requestBody());
    if (!read) {
        logging::warn(kTarget, "Refused a bridge request: {}", read.error());
        // Replies directly because no responder exists yet; the job must be answered once, so
        // these early exits return before one is made.
        reply_now(job, false, error_json(read.error()));
        return;
    }
    const QByteArray& body = *read;
    core::InvokePayload payload;
    const QByteArray content_type = headers.value("Content-Type");
    // The content type decides first: an octet stream stays raw bytes even when empty. Otherwise
    // an empty body means no arguments, and the rest must parse as JSON.
    if (content_type.startsWith("application/octet-stream")) {
        payload = std::vector<std::uint8_t>(body.begin(), body.end());
    } else if (body.isEmpty()) {
        payload = Json::object();
    } else {
        auto parsed = json_parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        if (!parsed) {
            reply_now(job, false, error_json(parsed.error().text()));
            return;
        }
        payload = std::move(*parsed);
    }

    auto respond = make_responder(job);
    if (name.starts_with(kPluginPrefix)) {
        run_plugin(*caller, name, payload, respond);
        return;
    }
    // A handler that returns true has taken over the answer, now or later through respond. An
    // unset handler counts as not knowing the command.
    const bool handled = commands_ && commands_(host_.app(), name, std::move(payload), respond);
    if (!handled) respond(false, error_json(core::command_not_found_text(name)));
}

void PageBridge::run_plugin(AppWindow& caller, std::string_view name, const core::InvokePayload& payload,
                            const core::Responder& respond) {
    // Stands in for raw bytes or JSON that is not an object, so operations can call find on the
    // arguments without checking their type. Static, because the call keeps a reference to it.
    static const Json kEmpty = Json::object();
    const Json* object = std::get_if<Json>(&payload);
    if (!object || !object->is_object()) object = &kEmpty;

    const auto& ops = plugin_ops();
    auto op = ops.find(name);
    if (op == ops.end()) return respond(false, error_json(core::command_not_found_text(name)));
    PluginCall call{windows_, host_, caller, name, *object, respond, {}};
    auto reply = op->second(call);
    // Needs both conditions: an operation that failed has its error sent below, even if it had
    // meant to answer later.
    if (call.answers_later && reply) return;
    if (reply) respond(true, json_text(*reply));
    else respond(false, error_json(reply.error()));
    // Runs after failures too, if the operation set it, but not for operations that answer from a
    // task, which have returned above.
    if (call.after_reply) call.after_reply();
}

}  // namespace quorvane::shell
