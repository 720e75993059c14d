#include "api/docs.hpp"

#include <array>

#include "api/openapi/document.hpp"

namespace quorvane::api {
namespace {

struct DocFile {
    std::string_view path;
    std::string_view content_type;
    std::string_view body;
};

// The page's files, fixed when the program is built; none are carried yet.
constexpr std::array<DocFile, 0> kFiles{};

}  // namespace

std::optional<ApiResponse> documentation_file(std::string_view path) {
    for (const auto& f : kFiles)
        if (f.path == path) return make_response(200, f.content_type, std::string(f.body));
    return std::nullopt;
}

Json build_openapi_document() { return openapi::build_document().to_json(); }

}  // namespace quorvane::api
