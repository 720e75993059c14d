#pragma once
// The recording routes of the local API: the same start, stop, cancel, pause,
// resume and status routines as the page commands, each behind a check of
// the recorder's state that answers 409 when the request does not fit it.
#include <vector>

#include "api/router.hpp"

namespace quorvane::api {

std::vector<RouteHandler> recording_routes();

}  // namespace quorvane::api
