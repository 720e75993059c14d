/*
 * Builds the application windows from the fixed table, loads their pages in stages and routes
 * events to them, on the GUI thread. create() ties each window to two records, the label map here
 * and the shared visibility mirror, and Qt signals keep both in step as windows show, hide or die.
 * The mirror has its own mutex, so other threads can ask about windows without touching the
 * widgets.
 */
#include "window_set.hpp"

#include <QRandomGenerator>
#include <QTimer>
#include <QWebEnginePage>

#include "json.hpp"

#include <chrono>

namespace quorvane::shell {

namespace {

constexpr auto kHiddenPagesAtLatest = std::chrono::seconds(5);

QByteArray random_token() {
    QByteArray bytes(24, Qt::Uninitialized);
    // fillRange counts 32-bit values, not bytes: 24 / 4 = 6 values, which become 48 hex digits.
    // The length must stay a multiple of 4, or the tail would remain uninitialized.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
}

}  // namespace

WindowSet::WindowSet(QWebEngineProfile* profile, QObject* parent) : QObject(parent), profile_(profile) {}

WindowSet::~WindowSet() { destroy_all(); }

void WindowSet::create_all() {
    // Every window exists, and is held until release_visibility(), before the first page starts to
    // load.
    for (const WindowSpec& spec : kWindowSpecs) create(spec)->hold_visibility();
    // One renderer process serves every page: the page of the window shown at
    // start loads first, the hidden ones once it has loaded (a window shown
    // meanwhile loads its own at once), so they do not hold up its first paint.
    bool waiting = false;
    for (const WindowSpec& spec : kWindowSpecs) {
        if (!spec.shown_at_start) continue;
        AppWindow* window = find(spec.label);
        window->load_page();
        connect(window->page(), &QWebEnginePage::loadFinished, this, &WindowSet::load_all_pages, Qt::SingleShotConnection);
        waiting = true;
        window->show_and_focus();
    }
    if (!waiting) load_all_pages();
    // Should the first page never report, the others load all the same.
    QTimer::singleShot(kHiddenPagesAtLatest, this, &WindowSet::load_all_pages);
}

void WindowSet::load_all_pages() {
    // Runs both when the first page reports and when the timer fires, and includes windows that
    // were already asked, so load_page() has to tolerate repeated calls.
    for (const auto& [label, window] : windows_)
        if (window) window->load_page();
}

AppWindow* WindowSet::create(const WindowSpec& spec) {
    // A hidden window gets its native window, and with it a drawing surface of
    // its own, when it first shows.
    auto* window = new AppWindow(spec, profile_, random_token());
    const std::string label{spec.label};
    windows_[label] = window;
    mirror_->set(label, false);
    // The handler shares ownership of the mirror and calls update() rather than set(), so that a
    // late signal cannot bring back an entry already erased.
    connect(window, &AppWindow::visibilityChanged, this,
            [mirror = mirror_, label](bool visible) { mirror->update(label, visible); });
    connect(window, &QObject::destroyed, this, [this, label] {
        windows_.erase(label);
        mirror_->erase(label);
    });
    return window;
}

AppWindow* WindowSet::recreate(std::string_view label) {
    if (AppWindow* existing = find(label)) return existing;
    for (const WindowSpec& spec : kWindowSpecs) {
        if (spec.label != label) continue;
        AppWindow* window = create(spec);
        window->load_page();
        return window;
    }
    return nullptr;
}

void WindowSet::release_visibility() {
    for (const auto& [label, window] : windows_)
        if (window) window->release_visibility();
}

AppWindow* WindowSet::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.data();
}

AppWindow* WindowSet::find_by_token(QByteArrayView token) const {
    // An empty token matches no window, whatever the windows hold.
    if (token.isEmpty()) return nullptr;
    for (const auto& [label, window] : windows_)
        if (window && window->token() == token) return window.data();
    return nullptr;
}

void WindowSet::emit_to_all(std::string_view event, const std::string& payload_json) const {
    const std::string event_json = json_text(Json(std::string(event)));
    for (const auto& [label, window] : windows_)
        if (window) window->deliver_event(event_json, payload_json);
}

void WindowSet::emit_to(std::string_view label, std::string_view event, const std::string& payload_json) const {
    if (AppWindow* window = find(label)) window->deliver_event(json_text(Json(std::string(event))), payload_json);
}

void WindowSet::destroy_all() {
    // Deleting a window fires the destroyed handler, which erases from windows_. Moving the map to
    // a local first keeps that erase away from the map being iterated.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) delete window.data();
    mirror_->clear();
}

std::optional<bool> WindowMirror::visible(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = visible_.find(label);
    // nullopt means there is no such window, as distinct from false for one that exists but is
    // hidden.
    if (it == visible_.end()) return std::nullopt;
    return it->second;
}

void WindowMirror::set(std::string_view label, bool visible) {
    std::lock_guard lock(mutex_);
    visible_[std::string(label)] = visible;
}

bool WindowMirror::update(std::string_view label, bool visible) {
    std::lock_guard lock(mutex_);
    auto it = visible_.find(label);
    if (it == visible_.end()) return false;
    it->second = visible;
    return true;
}

void WindowMirror::erase(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = visible_.find(label); it != visible_.end()) visible_.erase(it);
}

void WindowMirror::clear() {
    std::lock_guard lock(mutex_);
    visible_.clear();
}

}  // namespace quorvane::shell
