/*
 * Matches each request to a route and carries it through token check, path numbers, body and
 * handler to an answer. The constructor fills the route table, and the later steps only read it.
 * begin calls route, which answers at once or returns a TokenPending; admit takes that with the
 * token's outcome and returns an answer or a HandlerPending; complete runs the handler. The route
 * field of both records is an index into routes_. Apart from the preflight answer, the step that
 * produces an answer also adds its cross-origin headers.
 */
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

// The constructor pairs each row with a handler by the exact text of method and pattern, so a
// handler that writes {id} where the row has {session_id} is not used. Row order is also the order
// of the methods in an Allow header.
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

// Keeps empty segments: "/api/sessions/" gives "api", "sessions" and "", while "/" gives one empty
// segment. A path without a leading slash gives none and so matches no route. The views point into
// the caller's text, which must outlive them; the route table passes string literals.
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
        // Both digits must lie inside the text, so "%4" at the end is copied as it stands. For
        // "%35" the digits give 3 * 16 + 5 = 53, the character '5'.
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
    // The sign is taken off because from_chars accepts a minus but no plus; a second sign, as in
    // "+-5", then fails the digit check below.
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
    // A number beyond the range, such as 9223372036854775808, comes back with an error code and is
    // refused, not cut short.
    if (ec != std::errc{} || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
    return value;
}

// HEAD follows GET because route matches a HEAD request as GET: the methods GET, PUT and DELETE
// become "GET,HEAD,PUT,DELETE".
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

// A pattern fits only a path with the same number of segments. Fixed segments are compared without
// percent-decoding, and a parameter takes any non-empty text, so "/api/sessions/abc" matches here
// and is refused later in prepare. An empty vector means a match without parameters, nullopt no
// match.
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

// Drops the braces, so "{id}" leaves "id". The order is that of the values match collects, which
// lets prepare use one index for both.
std::vector<std::string_view> ApiRouter::Route::param_names() const {
    std::vector<std::string_view> names;
    for (auto s : segments)
        if (s.starts_with('{')) names.push_back(s.substr(1, s.size() - 2));
    return names;
}

std::span<const EndpointInfo> protected_endpoints() { return kProtected; }

RouteHandler kept_route(std::string_view pattern, AnswerKey key, AnswerRead read) {
    // The handler copies key and read before the originals move into the record, because admit
    // uses them too, ahead of the handler. The key must depend on the request and its path numbers
    // alone, as admit passes an empty body.
    Handler handler = [key, read](const ApiState& state, const RouteInput& input) {
        return kept_json_answer(state, key(input), [&] { return read(state, input); });
    };
    return {"GET", pattern, std::move(handler), std::move(key), std::move(read)};
}

ApiRouter::ApiRouter(ApiState state, std::vector<RouteHandler> handlers)
    : state_(std::move(state)) {
    routes_.push_back({"GET", split_path("/api/info"), Access::Public,
                       [](const ApiState&, const RouteInput&) { return info_handler(); }, {}, {}});
    // Each row starts with not_implemented and without key or read function; if two given handlers
    // name the same row, the later one wins.
    for (const auto& e : kProtected) {
        Handler handler = not_implemented;
        AnswerKey answer_key;
        AnswerRead answer_read;
        if (e.path == "/api/templates")
            handler = [](const ApiState& s, const RouteInput&) { return list_templates_handler(s); };
        for (auto& h : handlers)
            if (h.method == e.method && h.pattern == e.path) {
                handler = h.handler;
                answer_key = h.answer_key;
                answer_read = h.answer_read;
            }
        routes_.push_back({e.method, split_path(e.path), Access::Protected, std::move(handler), std::move(answer_key),
                           std::move(answer_read)});
    }
    auto doc_page = [](const ApiState&, const RouteInput& input) {
        auto file = documentation_file(input.request.path());
        return file ? std::move(*file) : empty_response(404);
    };
    routes_.push_back({"GET", split_path("/"), Access::Public, doc_page, {}, {}});
    // The document is built once per router and written afresh for each request.
    auto openapi = std::make_shared<const Json>(build_openapi_document());
    routes_.push_back({"GET", split_path(kOpenApiPath), Access::Public,
                       [openapi](const ApiState&, const RouteInput&) { return json_value_response(*openapi); }, {}, {}});
}

// The inner function gathers the early returns of all steps, so the shared body is copied out
// whichever step answered. A caller of the single steps gets shared_body as it is.
ApiResponse ApiRouter::handle(const ApiRequest& request) const {
    auto answer = [&]() -> ApiResponse {
        auto begun = begin(request);
        if (auto* answer = std::get_if<ApiResponse>(&begun)) return std::move(*answer);
        const auto& pending = std::get<TokenPending>(begun);
        auto admitted = admit(request, pending, state_.token_checks->check(pending.token));
        if (auto* answer = std::get_if<ApiResponse>(&admitted)) return std::move(*answer);
        return complete(request, std::move(std::get<HandlerPending>(admitted)));
    }();
    if (auto shared = std::exchange(answer.shared_body, nullptr)) answer.body = *shared;
    return answer;
}

// OPTIONS is answered before any matching or token check. A TokenPending leaves here without
// headers, because admit or complete adds them to the final answer.
std::variant<ApiResponse, TokenPending> ApiRouter::begin(const ApiRequest& request) const {
    if (request.method == "OPTIONS") return preflight_response();
    auto routed = route(request);
    if (auto* answer = std::get_if<ApiResponse>(&routed)) add_cors_headers(*answer, request.method);
    return routed;
}

std::variant<ApiResponse, HandlerPending> ApiRouter::admit(const ApiRequest& request, const TokenPending& pending,
                                                           TokenCheck outcome) const {
    auto answer = [&](ApiResponse response) {
        add_cors_headers(response, request.method);
        return response;
    };
    // A refused token ends the request here, so a wrong method or a malformed number is reported
    // only to a caller whose token passed.
    if (auto refused = token_refusal(pending.token, outcome)) return answer(std::move(*refused));
    // This has to come before prepare, which would use kNoRoute as an index into routes_.
    if (pending.route == kNoRoute) return answer(method_not_allowed(pending.methods));
    auto prepared = prepare(request, pending.route, pending.raw_params);
    if (auto* refused = std::get_if<ApiResponse>(&prepared)) return answer(std::move(*refused));
    auto& ready = std::get<HandlerPending>(prepared);
    // A route without a key skips this block. Inside it ready.params is copied, not moved, as
    // prepared is still returned whole when no kept answer is found.
    if (const auto& route = routes_[ready.route]; route.answer_key) {
        const RouteInput input{request, ready.params, {}};
        auto key = route.answer_key(input);
        bool read_again = false;
        if (auto kept = find_kept_answer(state_, key, read_again)) {
            if (read_again)
                // Read in the read lane while this request and the ones after it are answered with the kept answer.
                state_.read_lane->post([state = state_, read = route.answer_read, request, params = ready.params,
                                        key = std::move(key)] {
                    // This request is the lambda's own copy, since the caller's may be gone when
                    // the lane gets here and RouteInput holds just a reference. State and
                    // parameters are captured by value for the same reason.
                    const RouteInput input{request, params, {}};
                    read_kept_answer_again(state, key, [&] { return read(state, input); });
                });
            return answer(std::move(*kept));
        }
    }
    return prepared;
}

ApiResponse ApiRouter::complete(const ApiRequest& request, HandlerPending pending) const {
    const RouteInput input{request, std::move(pending.params), std::move(pending.body)};
    auto response = routes_[pending.route].handler(state_, input);
    add_cors_headers(response, request.method);
    return response;
}

std::variant<ApiResponse, TokenPending> ApiRouter::route(const ApiRequest& request) const {
    const auto path = split_path(request.path());
    const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;

    std::size_t found = kNoRoute;
    std::vector<std::string_view> raw_params;
    std::vector<std::string_view> methods;  // of the path entry
    bool is_protected = false;
    // The loop goes on after the first hit because a 405 has to name the methods of all routes on
    // the path. PATCH on /api/sessions/5 ends with GET, PUT and DELETE in methods and found still
    // kNoRoute.
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        const auto& r = routes_[i];
        auto params = r.match(path);
        if (!params) continue;
        methods.push_back(r.method);
        is_protected = r.access == Access::Protected;
        if (r.method == method && found == kNoRoute) {
            found = i;
            raw_params = std::move(*params);
        }
    }

    if (methods.empty()) {
        // Any other path is a file of the documentation page, GET only.
        if (method != "GET") return method_not_allowed({"GET"});
        auto file = documentation_file(request.path());
        return file ? std::move(*file) : empty_response(404);
    }
    // The parameters become strings of their own because a TokenPending outlives this call, while
    // the views refer to the path's text.
    std::vector<std::string> owned_params(raw_params.begin(), raw_params.end());
    if (is_protected) {
        // The token is checked before the method and the path numbers.
        auto token = bearer_token(request);
        if (!token) return std::move(token.error());
        return TokenPending{std::string(*token), found, std::move(methods), std::move(owned_params)};
    }
    if (found == kNoRoute) return method_not_allowed(methods);
    auto prepared = prepare(request, found, owned_params);
    if (auto* refused = std::get_if<ApiResponse>(&prepared)) return std::move(*refused);
    auto& ready = std::get<HandlerPending>(prepared);
    const RouteInput input{request, std::move(ready.params), std::move(ready.body)};
    return routes_[found].handler(state_, input);
}

std::variant<ApiResponse, HandlerPending> ApiRouter::prepare(const ApiRequest& request, std::size_t route,
                                                             const std::vector<std::string>& raw_params) const {
    const auto& found = routes_[route];
    PathParams params;
    const auto names = found.param_names();
    for (std::size_t i = 0; i < raw_params.size(); ++i) {
        // Decoding comes after the split, so an encoded slash, %2F, stays inside its segment and
        // fails as a number instead of adding a segment.
        auto decoded = percent_decode(raw_params[i]);
        if (!is_valid_utf8(decoded)) return text_response(400, std::format("Invalid URL: Invalid UTF-8 in `{}`", names[i]));
        auto value = parse_i64(decoded);
        if (!value) {
            // With one parameter the text leaves out the position; with two, as in
            // /api/sessions/5/summaries/x, it gives index 1 and value x.
            if (raw_params.size() == 1)
                return text_response(400, std::format("Invalid URL: Cannot parse `{}` to a signed 64-bit integer",
                                                      decoded));
            return text_response(400, std::format("Invalid URL: Cannot parse the value at index {} with value `{}` "
                                                  "to a signed 64-bit integer",
                                                  i, decoded));
        }
        params.push_back(*value);
    }
    // The recording's status waits on the recorder, which a stop holds for
    // seconds: it keeps a worker of its own instead of a place in the read lane.
    const bool reads_store =
        found.access == Access::Protected && found.method == "GET" && found.segments.at(1) != "recording";
    // The access test above also guards at(1): the public route "/" has a single segment, on which
    // at(1) would throw, while each protected pattern has at least two.
    HandlerPending ready{route, std::move(params), {}, reads_store};
    // The table's one PUT route is the rename; a further PUT route would have its body read as a
    // rename too. Another kind of body needs its own branch here and an alternative in
    // RequestBody.
    if (found.method == "PUT") {
        auto body = read_update_session_request(request);
        if (!body) return std::move(body.error());
        ready.body = std::move(*body);
    } else if (found.segments.back() == "summarize") {
        auto body = read_summarize_request(request);
        if (!body) return std::move(body.error());
        ready.body = std::move(*body);
    }
    return ready;
}

ApiRouter build_api_router(ApiState state) {
    std::vector<RouteHandler> handlers = recording_routes();
    std::ranges::move(session_routes(), std::back_inserter(handlers));
    std::ranges::move(summary_routes(), std::back_inserter(handlers));
    return ApiRouter(std::move(state), std::move(handlers));
}

}  // namespace quorvane::api
