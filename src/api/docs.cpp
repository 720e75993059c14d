#include "api/docs.hpp"

#include "api/openapi/document.hpp"
#include "embedded_file.hpp"

namespace quorvane::api {

std::optional<ApiResponse> documentation_file(std::string_view path) {
    std::string_view name = path;
    if (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty()) name = "index.html";
    const EmbeddedFile* file = find_embedded(docs_page::embedded_files(), name);
    if (file == nullptr) return std::nullopt;
    auto body = decompress(*file);
    // Damaged data is a build fault; answering 404 keeps the page from serving garbage.
    if (!body) return std::nullopt;
    return make_response(200, content_type_for_name(name), std::move(*body));
}

Json build_openapi_document() { return openapi::build_document().to_json(); }

}  // namespace quorvane::api
