#include "api/info.hpp"

#include "api/responses.hpp"
#include "api/router.hpp"

namespace quorvane::api {

Json build_api_info() {
    Json j = Json::object();
    j["name"] = kApiName;
    j["version"] = kApiVersion;
    j["docs_url"] = kDocsUrl;
    j["endpoints"] = json_array_of(protected_endpoints());
    return j;
}

ApiResponse info_handler() { return json_value_response(build_api_info()); }

}  // namespace quorvane::api
