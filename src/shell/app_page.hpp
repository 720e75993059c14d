#pragma once
// A page of one of the app's windows: it may only show the app's own origin
// and may not open windows.
#include <QWebEnginePage>

namespace quorvane::shell {

class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    AppPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;
};

// True for URLs of the app's own origin.
bool is_app_url(const QUrl& url);

}  // namespace quorvane::shell
