#pragma once
// The application handle without a display: it records every event, window
// operation, tray text, opened target and shortcut registration, keeps the four
// windows' visibility, and serves a configurable data folder. Tests drive the
// back end through it; the Qt shell has its own implementation.
#include <condition_variable>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/app_handle.hpp"

namespace quorvane::test {

struct RecordedEvent {
    std::string name;
    Json payload;
};

struct WindowOp {
    std::string op;  // "show", "hide" or "focus"
    std::string label;
    bool operator==(const WindowOp&) const = default;
};

class HeadlessAppHandle : public core::AppHandle {
public:
    // `data_dir` absent: the data folder cannot be resolved ("unknown path").
    explicit HeadlessAppHandle(std::optional<std::filesystem::path> data_dir);

    void emit(std::string_view event, const Json& payload) override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Result<bool> is_window_visible(std::string_view label) override;
    void set_tray_recording_text(std::string_view text) override;
    Result<std::filesystem::path> app_data_dir() const override;
    Status open_with_system(const std::string& target) override;
    Status register_global_shortcut(const std::optional<std::string>& key) override;
    std::shared_ptr<AppState> state() const override;

    void set_state(std::shared_ptr<AppState> state);
    // A program to start for open_with_system, with the target as its one
    // argument; without one the target is only recorded.
    void set_opener(std::optional<std::string> program);
    // Drops a window from the set, so operations on it fail.
    void remove_window(std::string_view label);

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> events_named(std::string_view name) const;
    // Waits until an event of that name has been emitted `count` times in all.
    bool wait_for_event(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;
    std::vector<WindowOp> window_ops() const;
    std::string tray_text() const;
    std::vector<std::string> opened_targets() const;
    std::vector<std::optional<std::string>> shortcut_registrations() const;

private:
    Status window_op(std::string_view op, std::string_view label, std::optional<bool> visible);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<std::filesystem::path> data_dir_;
    std::shared_ptr<AppState> state_;
    std::optional<std::string> opener_;
    std::map<std::string, bool, std::less<>> windows_;
    std::vector<RecordedEvent> events_;
    std::vector<WindowOp> window_ops_;
    std::string tray_text_{core::kTrayStartRecording};
    std::vector<std::string> opened_;
    std::vector<std::optional<std::string>> shortcuts_;
};

}  // namespace quorvane::test
