#include "window_set.hpp"

#include <QRandomGenerator>

#include "json.hpp"

namespace quorvane::shell {

namespace {

QByteArray random_token() {
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toHex();
}

}  // namespace

WindowSet::WindowSet(QWebEngineProfile* profile, QObject* parent) : QObject(parent), profile_(profile) {}

WindowSet::~WindowSet() { destroy_all(); }

void WindowSet::create_all() {
    for (const WindowSpec& spec : kWindowSpecs) create(spec)->hold_visibility();
    for (const WindowSpec& spec : kWindowSpecs)
        if (spec.shown_at_start) find(spec.label)->show_and_focus();
}

AppWindow* WindowSet::create(const WindowSpec& spec) {
    // A hidden window gets its native window, and with it a drawing surface of
    // its own, when it first shows: its page loads and runs from the start.
    auto* window = new AppWindow(spec, profile_, random_token());
    const std::string label{spec.label};
    windows_[label] = window;
    mirror_->set(label, false);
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
    for (const WindowSpec& spec : kWindowSpecs)
        if (spec.label == label) return create(spec);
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
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) delete window.data();
    mirror_->clear();
}

std::optional<bool> WindowMirror::visible(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = visible_.find(label);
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
