/*
 * Converts a server status to JSON with its three keys always present, even without a port or
 * token.
 */
#include "core/api_server.hpp"

namespace quorvane::core {

Json api_server_status_json(const ApiServerStatus& status) {
    Json j = Json::object();
    j["enabled"] = status.enabled;
    j["port"] = json_opt(status.port);
    j["token"] = json_opt(status.token);
    return j;
}

}  // namespace quorvane::core
