/*
 * Builds the router's answers and reads their headers and the request's. Names are compared byte
 * for byte, so lookups work only with lower-case names on both sides, and a found value is a view
 * into the list that lasts until the list changes.
 */
#include "api/http_message.hpp"

#include <algorithm>

namespace quorvane::api {
namespace {

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (key == name) return std::string_view(value);
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> ApiRequest::header(std::string_view name) const { return find_header(headers, name); }

std::string_view ApiRequest::path() const {
    std::string_view t = target;
    // Without a '?' find gives npos and the whole target is returned; "/a?b=1" gives "/a".
    return t.substr(0, t.find('?'));
}

void ApiResponse::set_header(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return h.first == name; });
    headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> ApiResponse::header(std::string_view name) const {
    return find_header(headers, name);
}

ApiResponse make_response(unsigned status, std::string_view content_type, std::string body) {
    ApiResponse r{.status = status, .headers = {}, .body = std::move(body), .shared_body = {}};
    r.set_header("content-type", std::string(content_type));
    return r;
}

ApiResponse make_response(unsigned status, std::string_view content_type, std::shared_ptr<const std::string> body) {
    // The empty std::string selects the overload above and keeps body empty, as shared_body
    // requires.
    auto r = make_response(status, content_type, std::string());
    r.shared_body = std::move(body);
    return r;
}

ApiResponse empty_response(unsigned status) { return ApiResponse{.status = status, .headers = {}, .body = {}, .shared_body = {}}; }

ApiResponse text_response(unsigned status, std::string body) {
    return make_response(status, kPlainTextType, std::move(body));
}

}  // namespace quorvane::api
