#include "api/launch.hpp"

namespace quorvane::api {

TextResult<core::ApiServerStatus> launch_api_server(const core::AppHandlePtr&, std::uint16_t) {
    return fail_text("the local API is not part of this build yet");
}

}  // namespace quorvane::api
