#pragma once
// One window of the fixed set: a web view on the app's page for it.
#include <QByteArray>
#include <QWebEngineView>

#include <string>

#include "shell/window_spec.hpp"

class QWebEngineProfile;

namespace quorvane::shell {

class AppWindow : public QWebEngineView {
    Q_OBJECT
public:
    // `token` names this window in its page's bridge requests.
    AppWindow(const WindowSpec& spec, QWebEngineProfile* profile, QByteArray token);

    std::string_view label() const { return spec_.label; }
    const QByteArray& token() const { return token_; }

    // Starts loading the window's page; later calls change nothing. Showing
    // the window loads it too.
    void load_page();

    void show_and_focus();
    // Until the start-up is done, showing and hiding only record the wish, so
    // a window that the start-up hides again never flashes on screen.
    void hold_visibility() { held_ = true; }
    void release_visibility();
    void setVisible(bool visible) override;
    // Runs the page's listeners of `event`; both arguments are JSON texts.
    void deliver_event(const std::string& event_json, const std::string& payload_json);
    // While on, a close request goes to the page, which decides.
    void set_close_intercepted(bool on) { close_intercepted_ = on; }
    // Closes without asking anyone.
    void destroy_window();
    void set_content_size(int width, int height);

Q_SIGNALS:
    void visibilityChanged(bool visible);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void run_in_page(const QString& script);
    // A new page for the window, with its bridge.
    void make_page();
    void request_page();

    QWebEngineProfile* profile_;
    int pages_after_crash_ = 0;
    bool page_requested_ = false;
    const WindowSpec& spec_;
    QByteArray token_;
    bool close_intercepted_ = false;
    bool destroying_ = false;
    bool held_ = false;
    bool wanted_visible_ = false;
    bool wanted_focus_ = false;
};

}  // namespace quorvane::shell
