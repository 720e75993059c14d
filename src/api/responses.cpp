/*
 * Builds the JSON answers of the API; error_response wraps its message in an object and writes it
 * through json_value_response.
 */
#include "api/responses.hpp"

namespace quorvane::api {

ApiResponse error_response(unsigned status, std::string_view message) {
    Json body = Json::object();
    body["error"] = message;
    return json_value_response(body, status);
}

ApiResponse json_value_response(const Json& value, unsigned status) {
    return make_response(status, kJsonType, json_text(value));
}

}  // namespace quorvane::api
