#include "asset_path.hpp"

#include <iterator>

namespace quorvane::shell {

namespace fs = std::filesystem;

bool is_strictly_inside(const fs::path& root, const fs::path& real) {
    auto r = root.begin(), p = real.begin();
    for (; r != root.end(); ++r, ++p) {
        // A trailing separator leaves an empty last element on the root.
        if (r->empty() && std::next(r) == root.end()) break;
        if (p == real.end() || *p != *r) return false;
    }
    return p != real.end() && !p->empty();
}

std::expected<fs::path, AssetRefusal> resolve_asset_path(const fs::path& recordings_dir, std::string_view requested) {
    if (requested.empty() || requested.find('\0') != std::string_view::npos) return std::unexpected(AssetRefusal::Denied);
    const fs::path path{requested};
    if (!path.is_absolute()) return std::unexpected(AssetRefusal::Denied);

    std::error_code ec;
    const fs::path root = fs::canonical(recordings_dir, ec);
    if (ec) return std::unexpected(AssetRefusal::NotFound);
    // Judge the lexical form first, so that a path outside the folder is
    // refused the same way whether or not it exists.
    if (!is_strictly_inside(root, path.lexically_normal()) && !is_strictly_inside(recordings_dir.lexically_normal(), path.lexically_normal()))
        return std::unexpected(AssetRefusal::Denied);
    const fs::path real = fs::canonical(path, ec);
    if (ec) return std::unexpected(AssetRefusal::NotFound);
    if (!is_strictly_inside(root, real)) return std::unexpected(AssetRefusal::Denied);
    if (!fs::is_regular_file(real, ec)) return std::unexpected(AssetRefusal::NotFound);
    return real;
}

}  // namespace quorvane::shell
