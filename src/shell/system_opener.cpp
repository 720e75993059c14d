#include "system_opener.hpp"

#include <QUrl>

#include "platform/detached_process.hpp"

namespace quorvane::shell {

bool is_openable_url(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto") ||
           scheme == QLatin1String("tel");
}

Status open_with_system(const std::string& target) {
    // xdg-open would read a leading "-" as an option.
    if (target.empty() || target.front() == '-') return fail(AppError::general("Invalid target to open"));
    return platform::start_detached("xdg-open", {target});
}

}  // namespace quorvane::shell
