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

ApiResponse info_handler() {
    // The catalogue is fixed in the program, so its text is written once.
    static const std::string body = json_text(build_api_info());
    return make_response(200, kJsonType, body);
}

}  // namespace quorvane::api
