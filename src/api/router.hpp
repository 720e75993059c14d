#pragma once
// The local API's router: the route table, the open cross-origin layer, the
// token check in front of the protected routes, and the HTTP layer's own
// refusals (404, 405, malformed path numbers) before any handler runs.
//
// A request passes, in order: the cross-origin layer (which answers OPTIONS
// itself, on any path), path and method matching, on protected paths the
// token check with its rate limit (a wrong method there is answered 405 only
// after it), the path numbers, the JSON body where the route takes one, then
// the handler. Handling blocks on the
// database; servers call it off their I/O threads.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// The routes that need a bearer token, in the order of the table; /api/info lists them.
std::span<const EndpointInfo> protected_endpoints();

// Handlers of protected routes that other modules provide, by method and path
// pattern; a protected route without one answers 501 once the token check passed.
struct RouteHandler {
    std::string_view method;
    std::string_view pattern;
    Handler handler;
};

class ApiRouter {
public:
    // `handlers` fill protected routes beyond the ones this module serves itself.
    ApiRouter(ApiState state, std::vector<RouteHandler> handlers = {});

    ApiResponse handle(const ApiRequest& request) const;
    // Whether handling may wait on the database: only the protected routes do.
    bool needs_database(const ApiRequest& request) const;

    const ApiState& state() const { return state_; }

private:
    enum class Access { Public, Protected };
    struct Route {
        std::string_view method;
        std::vector<std::string_view> segments;  // "{name}" marks a path number
        Access access;
        Handler handler;

        // The raw parameter segments when the path fits the pattern.
        std::optional<std::vector<std::string_view>> match(const std::vector<std::string_view>& path) const;
        std::vector<std::string_view> param_names() const;
    };
    ApiResponse route(const ApiRequest& request) const;

    ApiState state_;
    std::vector<Route> routes_;
};

// The router of one server start with every route module's handlers.
ApiRouter build_api_router(ApiState state);

}  // namespace quorvane::api
