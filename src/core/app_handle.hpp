#pragma once
// What commands and tasks need of the desktop shell. The Qt shell implements it
// for the real program; the tests and benchmarks run the back end without a
// display through a headless one that records everything. Implementations are
// thread-safe: any worker may call them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json.hpp"

namespace quorvane {
struct AppState;
}

namespace quorvane::core {

// Window labels of the fixed window set.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "overlay";
inline constexpr std::string_view kSetupWindow = "setup";
inline constexpr std::string_view kUpdateWindow = "update";

// The two texts of the tray menu's recording item; it reads "Start Recording"
// from start-up on, "Stop Recording" while a recording runs.
inline constexpr std::string_view kTrayStartRecording = "Start Recording";
inline constexpr std::string_view kTrayStopRecording = "Stop Recording";

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends an event with its JSON payload to every open window.
    virtual void emit(std::string_view event, const Json& payload) = 0;

    // Window control by label; a missing window is an error the caller may ignore.
    virtual Status show_window(std::string_view label) = 0;
    virtual Status hide_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    virtual Result<bool> is_window_visible(std::string_view label) = 0;

    // The text of the tray menu's recording item ("Start Recording" / "Stop Recording").
    virtual void set_tray_recording_text(std::string_view text) = 0;

    // The application-data folder ($XDG_DATA_HOME/com.quorvane.app); an error
    // carries the shell's "unknown path" text.
    virtual Result<std::filesystem::path> app_data_dir() const = 0;

    // Opens a folder or URL with the desktop's handler (xdg-open).
    virtual Status open_with_system(const std::string& target) = 0;

    // Replaces the registered global shortcut; nullopt unregisters it.
    virtual Status register_global_shortcut(const std::optional<std::string>& key) = 0;

    // The one shared application state (registered at start-up).
    virtual std::shared_ptr<AppState> state() const = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace quorvane::core
