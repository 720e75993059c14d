#pragma once
// The local API's router: the route table, the open cross-origin layer, the
// token check in front of the protected routes, and the HTTP layer's own
// refusals (404, 405, malformed path numbers) before any handler runs.
//
// A request passes, in order: the cross-origin layer (which answers OPTIONS
// itself, on any path), path and method matching, on protected paths the
// token check with its rate limit (a wrong method there is answered 405 only
// after it), the path numbers, the JSON body where the route takes one, then
// the handler. `handle` does it all and may wait on the database; servers
// take the steps one by one (`begin`, the token check, `admit`, `complete`)
// so that only the steps that wait leave their I/O threads.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/api_state.hpp"
#include "api/http_message.hpp"
#include "api/records.hpp"
#include "api/request_body.hpp"
#include "json.hpp"

namespace quorvane::api {

// The path numbers of a route, in path order.
using PathParams = std::vector<std::int64_t>;
// The body of the two routes that read one, checked before the handler runs.
using RequestBody = std::variant<std::monostate, UpdateSessionRequest, SummarizeRequest>;
// What the HTTP layer hands a handler once the path and the body were taken.
struct RouteInput {
    const ApiRequest& request;
    PathParams params;
    RequestBody body;
};
using Handler = std::function<ApiResponse(const ApiState&, const RouteInput&)>;
// The key under which a read-only route's answer is kept (see kept_json_answer).
using AnswerKey = std::function<std::string(const RouteInput&)>;
// What a kept route reads when its answer is not kept: the JSON body, or the refusal to answer with.
using AnswerRead = std::function<std::expected<std::string, ApiResponse>(const ApiState&, const RouteInput&)>;

// The routes that need a bearer token, in the order of the table; /api/info lists them.
std::span<const EndpointInfo> protected_endpoints();

// Handlers of protected routes that other modules provide, by method and path
// pattern; a protected route without one answers 501 once the token check passed.
struct RouteHandler {
    std::string_view method;
    std::string_view pattern;
    Handler handler;
    AnswerKey answer_key = {};    // for a route whose answer is kept
    AnswerRead answer_read = {};  // and what reads it
};

// A GET route whose answer is kept under `key` and made by `read` when it is not.
RouteHandler kept_route(std::string_view pattern, AnswerKey key, AnswerRead read);

// A protected request whose token is still to be checked.
struct TokenPending {
    std::string token;
    std::size_t route;                      // of the request's method; kNoRoute when the path has none
    std::vector<std::string_view> methods;  // the path's methods, for the 405 answer
    std::vector<std::string> raw_params;
};
// An admitted request whose handler is still to run.
struct HandlerPending {
    std::size_t route;
    PathParams params;
    RequestBody body;
    bool only_reads;  // a GET route that reads the database only: it runs in the read lane
};
inline constexpr std::size_t kNoRoute = static_cast<std::size_t>(-1);

class ApiRouter {
public:
    // `handlers` fill protected routes beyond the ones this module serves itself.
    ApiRouter(ApiState state, std::vector<RouteHandler> handlers = {});

    // Every step, the token check waiting for the database; the answer's body
    // is in its `body`, a shared one copied there.
    ApiResponse handle(const ApiRequest& request) const;

    // The answer of a request that needs no token (never waiting on the
    // database), or the token check it needs.
    std::variant<ApiResponse, TokenPending> begin(const ApiRequest& request) const;
    // After the token check: the refusal, a kept answer, or the handler to
    // run. Never waits on the database.
    std::variant<ApiResponse, HandlerPending> admit(const ApiRequest& request, const TokenPending& pending,
                                                    TokenCheck outcome) const;
    // Runs the handler; may wait on the database.
    ApiResponse complete(const ApiRequest& request, HandlerPending pending) const;

    const ApiState& state() const { return state_; }

private:
    enum class Access { Public, Protected };
    struct Route {
        std::string_view method;
        std::vector<std::string_view> segments;  // "{name}" marks a path number
        Access access;
        Handler handler;
        AnswerKey answer_key;
        AnswerRead answer_read;

        // The raw parameter segments when the path fits the pattern.
        std::optional<std::vector<std::string_view>> match(const std::vector<std::string_view>& path) const;
        std::vector<std::string_view> param_names() const;
    };
    std::variant<ApiResponse, TokenPending> route(const ApiRequest& request) const;
    // The path numbers and the body taken, or the refusal of either.
    std::variant<ApiResponse, HandlerPending> prepare(const ApiRequest& request, std::size_t route,
                                                      const std::vector<std::string>& raw_params) const;

    ApiState state_;
    std::vector<Route> routes_;
};

// The router of one server start with every route module's handlers.
ApiRouter build_api_router(ApiState state);

}  // namespace quorvane::api
