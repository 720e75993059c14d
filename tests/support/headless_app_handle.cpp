/*
 * Stands in for the application shell by keeping its state and its logs in memory under one mutex.
 * Calls from the back end change window visibility or append to a log, and the readers hand out
 * copies, so a test can inspect them while other threads carry on. Emitted events also wake
 * threads waiting on the condition variable. The state is null at first, so set_state must come
 * before code that needs state().
 */
#include "support/headless_app_handle.hpp"

#include <algorithm>
#include <format>

#include "platform/detached_process.hpp"

namespace quorvane::test {

HeadlessAppHandle::HeadlessAppHandle(std::optional<std::filesystem::path> data_dir)
    : data_dir_(std::move(data_dir)),
      windows_{{std::string(core::kMainWindow), true},
               {std::string(core::kOverlayWindow), false},
               {std::string(core::kUpdateWindow), false},
               {std::string(core::kSetupWindow), false}} {}

void HeadlessAppHandle::emit(std::string_view event, const Json& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed_.notify_all();
}

// Shared by show, hide and focus. An unknown label fails before anything is recorded, so the
// operation log holds only calls that found their window. With `visible` absent the stored flag
// stays as it was: focusing a hidden window records "focus" and leaves it hidden.
Status HeadlessAppHandle::window_op(std::string_view op, std::string_view label, std::optional<bool> visible) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(AppError::shell(std::format("window not found: {}", label)));
    window_ops_.push_back({std::string(op), std::string(label)});
    if (visible) it->second = *visible;
    return {};
}

Status HeadlessAppHandle::show_window(std::string_view label) { return window_op("show", label, true); }
Status HeadlessAppHandle::hide_window(std::string_view label) { return window_op("hide", label, false); }
Status HeadlessAppHandle::focus_window(std::string_view label) { return window_op("focus", label, std::nullopt); }

Result<bool> HeadlessAppHandle::is_window_visible(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(AppError::shell(std::format("window not found: {}", label)));
    return it->second;
}

void HeadlessAppHandle::set_tray_recording_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    tray_text_ = std::string(text);
}

Result<std::filesystem::path> HeadlessAppHandle::app_data_dir() const {
    std::lock_guard lock(mutex_);
    if (!data_dir_) return fail(AppError::shell("unknown path"));
    return *data_dir_;
}

Status HeadlessAppHandle::open_with_system(const std::string& target) {
    // The opener is copied out so that the process starts without the mutex held and other calls
    // need not wait for it. The target is recorded beforehand, even when the start then fails.
    std::optional<std::string> opener;
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(target);
        opener = opener_;
    }
    if (!opener) return {};
    return platform::start_detached(*opener, {target});
}

Status HeadlessAppHandle::register_global_shortcut(const std::optional<std::string>& key) {
    std::lock_guard lock(mutex_);
    // An absent key is recorded too, as an entry of its own.
    shortcuts_.push_back(key);
    return {};
}

std::shared_ptr<AppState> HeadlessAppHandle::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void HeadlessAppHandle::set_state(std::shared_ptr<AppState> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

void HeadlessAppHandle::set_opener(std::optional<std::string> program) {
    std::lock_guard lock(mutex_);
    opener_ = std::move(program);
}

void HeadlessAppHandle::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

std::vector<RecordedEvent> HeadlessAppHandle::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> HeadlessAppHandle::events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    std::ranges::copy_if(events_, std::back_inserter(out), [&](const auto& e) { return e.name == name; });
    return out;
}

// Counts from the handle's creation, not from this call: with two such events already recorded, a
// count of 3 waits for one more and a count of 2 returns at once. Returns false if the timeout
// passes first.
bool HeadlessAppHandle::wait_for_event(std::string_view name, std::size_t count,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::ranges::count_if(events_, [&](const auto& e) { return e.name == name; })) >=
               count;
    });
}

std::vector<WindowOp> HeadlessAppHandle::window_ops() const {
    std::lock_guard lock(mutex_);
    return window_ops_;
}

std::string HeadlessAppHandle::tray_text() const {
    std::lock_guard lock(mutex_);
    return tray_text_;
}

std::vector<std::string> HeadlessAppHandle::opened_targets() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::optional<std::string>> HeadlessAppHandle::shortcut_registrations() const {
    std::lock_guard lock(mutex_);
    return shortcuts_;
}

}  // namespace quorvane::test
