/*
 * Reads the template overviews and answers them as one JSON object, or 500 when the connection or
 * the query fails.
 */
#include "api/routes_templates.hpp"

#include "api/records.hpp"
#include "api/responses.hpp"
#include "db/templates.hpp"

namespace quorvane::api {

ApiResponse list_templates_handler(const ApiState& state) {
    Json templates = Json::array();
    {
        auto db = read_connection(state);
        if (!db) return error_response(500, kLockErrorText);
        auto rows = db::list_template_overviews(**db);
        if (!rows) return error_response(500, rows.error());
        // Converted while `db` is still held; no rows give an empty array, not null.
        for (const auto& t : *rows) templates.push_back(template_response(t));
    }
    Json body = Json::object();
    body["templates"] = std::move(templates);
    return json_value_response(body);
}

}  // namespace quorvane::api
