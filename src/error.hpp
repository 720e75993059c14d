#pragma once
// The program-wide error: five kinds with fixed text forms. Commands hand its
// text to the page; start-up prints its detailed form when it gives up.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane {

enum class AppErrorKind { Database, Io, Serialization, Shell, General };

// The name the Shell kind shows before " error: ".
inline constexpr std::string_view kShellName = "Qt";

class AppError {
public:
    AppError(AppErrorKind kind, std::string message, std::string detail = {});

    static AppError database(std::string message, std::string detail = {});
    static AppError io(std::string message, std::string detail = {});
    static AppError io(const std::error_code& code);
    static AppError serialization(std::string message, std::string detail = {});
    static AppError shell(std::string message, std::string detail = {});
    static AppError general(std::string message);

    AppErrorKind kind() const { return kind_; }
    // The inner message, without the kind's prefix.
    const std::string& message() const { return message_; }
    // Display text: "Database error: …", "IO error: …", "Serialization error: …",
    // "Qt error: …", or the bare message.
    std::string text() const;
    // Developer form: the kind's name and the held value's own detailed form.
    std::string detailed() const;

private:
    AppErrorKind kind_;
    std::string message_;
    std::string detail_;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = Result<void>;

// Text results: what commands and routines hand on.
template <class T>
using TextResult = std::expected<T, std::string>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<std::string> fail_text(std::string s) { return std::unexpected(std::move(s)); }

}  // namespace quorvane
