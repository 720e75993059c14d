#include "page_bridge.hpp"

#include <QBuffer>
#include <QPointer>
#include <QUrl>
#include <QWindow>
#include <QWebEngineUrlRequestJob>

#include <atomic>
#include <format>

#include "core/command_table.hpp"
#include "logging/log.hpp"
#include "shell/app_identity.hpp"
#include "shell/gui_thread.hpp"
#include "shell/system_opener.hpp"
#include "shell/url_schemes.hpp"
#include "shell/window_set.hpp"

namespace quorvane::shell {

namespace {

constexpr std::string_view kTarget = "quorvane_lib::shell::bridge";
constexpr std::string_view kPluginPrefix = "plugin:";

void reply_now(QWebEngineUrlRequestJob* job, bool ok, const std::string& json_text) {
    QByteArray body = ok ? QByteArrayLiteral("[1,") : QByteArrayLiteral("[0,");
    body += QByteArray::fromStdString(json_text);
    body += ']';
    auto* buffer = new QBuffer(job);
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    job->setAdditionalResponseHeaders({{"Cache-Control", "no-store"}});
    job->reply("application/json", buffer);
}

struct PendingReply {
    explicit PendingReply(QWebEngineUrlRequestJob* j) : job(j) {}
    ~PendingReply() {
        if (!answered.exchange(true)) send(false, json_text(Json("command ended without a reply")));
    }
    void send(bool ok, std::string text) {
        run_on_gui([job = job, ok, text = std::move(text)] {
            if (job) reply_now(job, ok, text);
        });
    }
    QPointer<QWebEngineUrlRequestJob> job;
    std::atomic<bool> answered{false};
};

std::string error_json(std::string_view text) { return json_text(Json(std::string(text))); }

// Arguments of the shell's own operations, bound by the command table's rules
// and texts: a JSON object with typed members.
struct Args {
    const Json& object;
    std::string_view op;

    const Json& value(const char* key) const {
        static const Json kNull;
        auto it = object.find(key);
        return it == object.end() ? kNull : *it;
    }
    template <class T>
    TextResult<T> bind(const char* key, TextResult<T> (*read)(const Json&)) const {
        const Json& v = value(key);
        if (v.is_null()) return fail_text(core::invalid_args_text(key, op, core::missing_key_text(op, key)));
        auto r = read(v);
        if (!r) return fail_text(core::invalid_args_text(key, op, r.error()));
        return r;
    }
    TextResult<std::string> text(const char* key) const { return bind(key, core::read_text_arg); }
    TextResult<bool> boolean(const char* key) const { return bind(key, core::read_bool_arg); }
    TextResult<std::int64_t> integer(const char* key, std::int64_t fallback) const {
        if (value(key).is_null()) return fallback;
        return bind(key, core::read_i64_arg);
    }
};

}  // namespace

core::Responder make_responder(QWebEngineUrlRequestJob* job) {
    auto pending = std::make_shared<PendingReply>(job);
    return [pending](bool ok, std::string text) {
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
    AppWindow* caller =
        windows_.find_by_token(headers.value(QByteArray(kWindowTokenHeader.data(), kWindowTokenHeader.size())));
    if (job->requestMethod() != "POST" || initiator.toString(QUrl::FullyEncoded).toStdString() != kAppOrigin ||
        caller == nullptr) {
        logging::warn(kTarget, "Refused a bridge request from {}", initiator.toDisplayString().toStdString());
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }

    const std::string path = job->requestUrl().path(QUrl::FullyDecoded).toStdString();
    const std::string name = path.substr(kBridgePath.size());

    QByteArray body;
    if (QIODevice* device = job->requestBody()) {
        if (device->isOpen() || device->open(QIODevice::ReadOnly)) body = device->readAll();
    }
    core::InvokePayload payload;
    const QByteArray content_type = headers.value("Content-Type");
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
    const bool handled = commands_ && commands_(host_.app(), name, std::move(payload), respond);
    if (!handled) respond(false, error_json(core::command_not_found_text(name)));
}

void PageBridge::run_plugin(AppWindow& caller, std::string_view name, const core::InvokePayload& payload,
                            const core::Responder& respond) {
    static const Json kEmpty = Json::object();
    const Json* object = std::get_if<Json>(&payload);
    if (object && !object->is_object()) object = &kEmpty;
    if (!object) object = &kEmpty;
    const Args args{*object, name};

    const auto ok = [&](const Json& value) { respond(true, json_text(value)); };
    const auto err = [&](std::string_view text) { respond(false, error_json(text)); };

    // Window operations name their window by label; the caller's own by default.
    const auto target_window = [&]() -> std::pair<AppWindow*, std::string> {
        std::string label{caller.label()};
        if (const Json& v = args.value("label"); v.is_string()) label = v.get<std::string>();
        return {windows_.find(label), label};
    };

    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
        auto event = args.text("event");
        if (!event) return err(event.error());
        if (event->empty()) return err("event name must not be empty");
        const std::string payload_json = json_text(args.value("payload"));
        if (name == "plugin:event|emit") {
            windows_.emit_to_all(*event, payload_json);
        } else {
            auto target = args.text("target");
            if (!target) return err(target.error());
            windows_.emit_to(*target, *event, payload_json);
        }
        return ok(nullptr);
    }

    if (name.starts_with("plugin:window|")) {
        const std::string_view op = name.substr(std::string_view("plugin:window|").size());
        auto [window, label] = target_window();
        if (!window) return err(std::format("window not found: {}", label));
        if (op == "show") {
            window->show();
        } else if (op == "hide") {
            window->hide();
        } else if (op == "set_focus") {
            window->raise();
            window->activateWindow();
        } else if (op == "close") {
            window->close();
        } else if (op == "destroy") {
            window->destroy_window();
        } else if (op == "is_visible") {
            return ok(window->isVisible());
        } else if (op == "set_size") {
            auto width = args.integer("width", -1);
            auto height = args.integer("height", -1);
            if (!width) return err(width.error());
            if (!height) return err(height.error());
            if (*width < 1 || *height < 1 || *width > 16384 || *height > 16384)
                return err("invalid args for command `set_size`: width and height must be from 1 to 16384");
            window->set_content_size(static_cast<int>(*width), static_cast<int>(*height));
        } else if (op == "start_dragging") {
            if (QWindow* handle = window->windowHandle()) handle->startSystemMove();
        } else if (op == "intercept_close") {
            if (window != &caller) return err("only a window's own page may take over its close request");
            auto enabled = args.boolean("enabled");
            if (!enabled) return err(enabled.error());
            window->set_close_intercepted(*enabled);
        } else {
            return err(core::command_not_found_text(name));
        }
        return ok(nullptr);
    }

    if (name == "plugin:opener|open_url") {
        auto url = args.text("url");
        if (!url) return err(url.error());
        if (!is_openable_url(*url)) return err(std::format("Not allowed to open url {}", *url));
        auto opened = open_with_system(*url);
        return opened ? ok(nullptr) : err(opened.error().text());
    }
    if (name == "plugin:opener|reveal_item_in_dir") {
        auto path = args.text("path");
        if (!path) return err(path.error());
        const core::AppHandlePtr app = host_.app();
        if (!app) return err("the application is shutting down");
        auto root = app->app_data_dir();
        if (!root) return err(root.error().text());
        auto opened = reveal_in_folder(*path, *root);
        return opened ? ok(nullptr) : err(opened.error().text());
    }
    if (name == "plugin:process|exit") {
        auto code = args.integer("code", 0);
        if (!code) return err(code.error());
        ok(nullptr);
        host_.exit(static_cast<int>(*code));
        return;
    }
    if (name == "plugin:process|restart") {
        ok(nullptr);
        host_.restart();
        return;
    }
    if (name == "plugin:app|version") return ok(std::string(kProductVersion));
    if (name == "plugin:app|name") return ok(std::string(kProductName));
    err(core::command_not_found_text(name));
}

}  // namespace quorvane::shell
