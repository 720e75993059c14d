#include "app_page.hpp"

#include <QUrl>
#include <QWebEngineNewWindowRequest>

#include "logging/log.hpp"
#include "shell/url_schemes.hpp"

namespace quorvane::shell {

namespace {
constexpr std::string_view kTarget = "quorvane_lib::shell";
}

bool is_app_url(const QUrl& url) {
    return url.isValid() && url.scheme().toStdString() == kAppScheme && url.host() == QLatin1String("localhost") &&
           url.port() == -1 && url.userInfo().isEmpty();
}

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // A request left unanswered is refused: pages never get a window of their own.
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        logging::warn(kTarget, "Refused a page's request to open a window for {}",
                      request.requestedUrl().toDisplayString().toStdString());
    });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (is_app_url(url)) return true;
    // Frames may hold blank documents; nothing else leaves the app's origin.
    if (!is_main_frame && url.scheme() == QLatin1String("about")) return true;
    logging::warn(kTarget, "Refused navigation to {}", url.toDisplayString().toStdString());
    return false;
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
    // Pages forward what matters through log_from_frontend; the raw console
    // stays at debug level so it does not double the log.
    logging::debug("frontend", "[{}] {} ({}:{})", static_cast<int>(level), message.toStdString(),
                   source.toStdString(), line);
}

}  // namespace quorvane::shell
