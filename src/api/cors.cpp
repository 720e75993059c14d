/*
 * Puts the cross-origin headers on two kinds of answer, a new empty 200 for a preflight or one a
 * handler has already filled, through one shared helper for the origin and vary values.
 */
#include "api/cors.hpp"

namespace quorvane::api {
namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

void add_common(ApiResponse& response) {
    response.set_header("access-control-allow-origin", "*");
    auto vary = response.header("vary");
    // The join copies the old text before set_header replaces the entry: "accept" becomes "accept,
    // origin, ...".
    response.set_header("vary", vary && !vary->empty() ? std::string(*vary) + ", " + std::string(kVary)
                                                       : std::string(kVary));
}

}  // namespace

ApiResponse preflight_response() {
    auto r = empty_response(200);
    add_common(r);
    r.set_header("access-control-allow-methods", "*");
    r.set_header("access-control-allow-headers", "*");
    return r;
}

void add_cors_headers(ApiResponse& response, std::string_view method) {
    add_common(response);
    if (method != "OPTIONS") response.set_header("access-control-expose-headers", "*");
}

}  // namespace quorvane::api
