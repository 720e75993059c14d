#include "api/router.hpp"

#include <algorithm>
#include <charconv>
#include <format>
#include <string>

#include "api/auth.hpp"
#include "api/cors.hpp"
#include "api/docs.hpp"
#include "api/info.hpp"
#include "api/responses.hpp"
#include "api/routes_recording.hpp"
#include "api/routes_sessions.hpp"
#include "api/routes_summaries.hpp"
#include "api/routes_templates.hpp"
#include "utf8.hpp"

namespace quorvane::api {
namespace {

constexpr EndpointInfo kProtected[] = {
    {"POST", "/api/recording/start", "Start recording"},
    {"POST", "/api/recording/stop", "Stop recording"},
    {"POST", "/api/recording/cancel", "Cancel & discard recording"},
    {"POST", "/api/recording/pause", "Pause recording"},
    {"POST", "/api/recording/resume", "Resume recording"},
    {"GET", "/api/recording/status", "Get recording status"},
    {"GET", "/api/sessions", "List all sessions"},
    {"GET", "/api/sessions/{id}", "Get session details"},
    {"PUT", "/api/sessions/{id}", "Rename session"},
    {"DELETE", "/api/sessions/{id}", "Delete session"},
    {"GET", "/api/sessions/{id}/transcript", "Get transcript segments (JSON)"},
    {"GET", "/api/sessions/{id}/transcript/text", "Get transcript (plain text)"},
    {"GET", "/api/sessions/{id}/context", "Full session + transcript + summaries"},
    {"POST", "/api/sessions/{id}/transcribe", "Queue transcription"},
    {"GET", "/api/sessions/{session_id}/summaries", "List summaries for session"},
    {"GET", "/api/sessions/{session_id}/summaries/{summary_id}", "Get single summary"},
    {"POST", "/api/sessions/{session_id}/summarize", "Trigger summary generation"},
    {"GET", "/api/templates", "List summary templates"},
};

constexpr std::string_view kOpenApiPath = "/api-docs/openapi.json";

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        path.remove_prefix(slash + 1);
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; a "%" without two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// A signed 64-bit decimal integer with an optional sign; leading zeros allowed.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign so the lowest value fits.
    std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
    if (ec != std::errc{} || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
    return value;
}

std::string allow_value(const std::vector<std::string_view>& methods) {
    std::string out;
    for (auto m : methods) {
        if (!out.empty()) out += ',';
        out += m;
        if (m == "GET") out += ",HEAD";
    }
    return out;
}

ApiResponse method_not_allowed(const std::vector<std::string_view>& methods) {
    auto r = empty_response(405);
    r.set_header("allow", allow_value(methods));
    return r;
}

ApiResponse not_implemented(const ApiState&, const RouteInput&) {
    return error_response(501, "Not implemented");
}

}  // namespace

std::optional<std::vector<std::string_view>> ApiRouter::Route::match(const std::vector<std::string_view>& path) const {
    if (path.size() != segments.size()) return std::nullopt;
    std::vector<std::string_view> params;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (segments[i].starts_with('{')) {
            if (path[i].empty()) return std::nullopt;
            params.push_back(path[i]);
        } else if (segments[i] != path[i]) {
            return std::nullopt;
        }
    }
    return params;
}

std::vector<std::string_view> ApiRouter::Route::param_names() const {
    std::vector<std::string_view> names;
    for (auto s : segments)
        if (s.starts_with('{')) names.push_back(s.substr(1, s.size() - 2));
    return names;
}

std::span<const EndpointInfo> protected_endpoints() { return kProtected; }

ApiRouter::ApiRouter(ApiState state, std::vector<RouteHandler> handlers)
    : state_(std::move(state)) {
    routes_.push_back({"GET", split_path("/api/info"), Access::Public,
                       [](const ApiState&, const RouteInput&) { return info_handler(); }});
    for (const auto& e : kProtected) {
        Handler handler = not_implemented;
        if (e.path == "/api/templates")
            handler = [](const ApiState& s, const RouteInput&) { return list_templates_handler(s); };
        for (auto& h : handlers)
            if (h.method == e.method && h.pattern == e.path) handler = h.handler;
        routes_.push_back({e.method, split_path(e.path), Access::Protected, std::move(handler)});
    }
    auto doc_page = [](const ApiState&, const RouteInput& input) {
        auto file = documentation_file(input.request.path());
        return file ? std::move(*file) : empty_response(404);
    };
    routes_.push_back({"GET", split_path("/"), Access::Public, doc_page});
    // The document is built once per router and written afresh for each request.
    auto openapi = std::make_shared<const Json>(build_openapi_document());
    routes_.push_back({"GET", split_path(kOpenApiPath), Access::Public,
                       [openapi](const ApiState&, const RouteInput&) { return json_value_response(*openapi); }});
}

ApiResponse ApiRouter::handle(const ApiRequest& request) const {
    if (request.method == "OPTIONS") return preflight_response();
    auto response = route(request);
    add_cors_headers(response, request.method);
    return response;
}

bool ApiRouter::needs_database(const ApiRequest& request) const {
    if (request.method == "OPTIONS") return false;
    const auto path = split_path(request.path());
    return std::ranges::any_of(routes_, [&](const Route& r) { return r.access == Access::Protected && r.match(path); });
}

ApiResponse ApiRouter::route(const ApiRequest& request) const {
    const auto path = split_path(request.path());
    const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;

    const Route* found = nullptr;
    std::vector<std::string_view> raw_params;
    std::vector<std::string_view> methods;  // of the path entry
    bool is_protected = false;
    for (const auto& r : routes_) {
        auto params = r.match(path);
        if (!params) continue;
        methods.push_back(r.method);
        is_protected = r.access == Access::Protected;
        if (r.method == method && !found) {
            found = &r;
            raw_params = std::move(*params);
        }
    }

    if (methods.empty()) {
        // Any other path is a file of the documentation page, GET only.
        if (method != "GET") return method_not_allowed({"GET"});
        auto file = documentation_file(request.path());
        return file ? std::move(*file) : empty_response(404);
    }
    if (is_protected)
        if (auto refused = require_api_token(state_, request)) return std::move(*refused);
    if (!found) return method_not_allowed(methods);

    PathParams params;
    const auto names = found->param_names();
    for (std::size_t i = 0; i < raw_params.size(); ++i) {
        auto decoded = percent_decode(raw_params[i]);
        if (!is_valid_utf8(decoded)) return text_response(400, std::format("Invalid URL: Invalid UTF-8 in `{}`", names[i]));
        auto value = parse_i64(decoded);
        if (!value) {
            if (raw_params.size() == 1)
                return text_response(400, std::format("Invalid URL: Cannot parse `{}` to a signed 64-bit integer",
                                                      decoded));
            return text_response(400, std::format("Invalid URL: Cannot parse the value at index {} with value `{}` "
                                                  "to a signed 64-bit integer",
                                                  i, decoded));
        }
        params.push_back(*value);
    }
    RouteInput input{request, std::move(params), {}};
    if (found->method == "PUT") {
        auto body = read_update_session_request(request);
        if (!body) return std::move(body.error());
        input.body = std::move(*body);
    } else if (found->segments.back() == "summarize") {
        auto body = read_summarize_request(request);
        if (!body) return std::move(body.error());
        input.body = std::move(*body);
    }
    return found->handler(state_, input);
}

ApiRouter build_api_router(ApiState state) {
    std::vector<RouteHandler> handlers = recording_routes();
    std::ranges::move(session_routes(), std::back_inserter(handlers));
    std::ranges::move(summary_routes(), std::back_inserter(handlers));
    return ApiRouter(std::move(state), std::move(handlers));
}

}  // namespace quorvane::api
