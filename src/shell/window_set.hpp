#pragma once
// The four windows by label. Window objects live on the GUI thread; the
// visibility mirror lets any thread ask whether a window exists or shows.
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_window.hpp"

class QWebEngineProfile;

namespace quorvane::shell {

// Which windows exist and whether they show, readable from any thread.
class WindowMirror {
public:
    std::optional<bool> visible(std::string_view label) const;
    void set(std::string_view label, bool visible);
    // Changes a window that still exists; returns false when it does not.
    bool update(std::string_view label, bool visible);
    void erase(std::string_view label);
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, bool, std::less<>> visible_;
};

class WindowSet : public QObject {
    Q_OBJECT
public:
    explicit WindowSet(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~WindowSet() override;

    // Creates every window of the fixed set; those shown at start are shown
    // once release_visibility() ends the start-up.
    void create_all();
    void release_visibility();
    // A window of the fixed set that was destroyed (the setup window closes
    // itself) made again from its table entry; the existing one when it still
    // lives; nullptr for a label outside the set.
    AppWindow* recreate(std::string_view label);

    // GUI thread only.
    AppWindow* find(std::string_view label) const;
    AppWindow* find_by_token(QByteArrayView token) const;
    // Runs the listeners of `event` in every open window (payload as JSON text).
    void emit_to_all(std::string_view event, const std::string& payload_json) const;
    void emit_to(std::string_view label, std::string_view event, const std::string& payload_json) const;
    // Closes every window, for the end of the run.
    void destroy_all();

    const std::shared_ptr<WindowMirror>& mirror() const { return mirror_; }

private:
    AppWindow* create(const WindowSpec& spec);
    void load_all_pages();

    QWebEngineProfile* profile_;
    std::map<std::string, QPointer<AppWindow>, std::less<>> windows_;
    std::shared_ptr<WindowMirror> mirror_ = std::make_shared<WindowMirror>();
};

}  // namespace quorvane::shell
