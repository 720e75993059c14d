/*
 * Opens targets with a detached xdg-open; the scheme list is a separate question, which
 * open_with_system does not ask itself.
 */
#include "system_opener.hpp"

#include <QUrl>

#include <format>

#include "platform/detached_process.hpp"
#include "shell/asset_path.hpp"

namespace quorvane::shell {

bool is_openable_url(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    // QUrl lower-cases the scheme, so HTTPS matches; text without a scheme matches none.
    const QString scheme = parsed.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto") ||
           scheme == QLatin1String("tel");
}

Status open_with_system(const std::string& target) {
    // xdg-open would read a leading "-" as an option.
    if (target.empty() || target.front() == '-') return fail(AppError::general("Invalid target to open"));
    return platform::start_detached("xdg-open", {target});
}

Status reveal_in_folder(const std::filesystem::path& item, const std::filesystem::path& allowed_root) {
    if (!item.is_absolute()) return fail(AppError::general("path must be absolute"));
    std::error_code ec;
    // The item's folder is opened, so the item itself need not exist. Links and ".." are resolved
    // before comparing: with root /d/rec, /d/rec/../a.wav has the folder /d and is refused.
    const auto folder = std::filesystem::canonical(item.parent_path(), ec);
    // Skipped after a failure, since a second call could clear ec.
    const auto root = ec ? std::filesystem::path() : std::filesystem::canonical(allowed_root, ec);
    if (ec || !std::filesystem::is_directory(folder, ec) || (folder != root && !is_strictly_inside(root, folder)))
        return fail(AppError::general(std::format("Not allowed to reveal {}", item.string())));
    return open_with_system(folder.string());
}

}  // namespace quorvane::shell
