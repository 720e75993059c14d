/*
 * Builds the program's errors and renders them in two forms. The factories fix the kind and store
 * a message with an optional detail; text() puts a prefix before the message, while detailed()
 * wraps the detail in the kind's name.
 */
#include "error.hpp"

#include <format>

namespace quorvane {

AppError::AppError(AppErrorKind kind, std::string message, std::string detail)
    : kind_(kind), message_(std::move(message)), detail_(std::move(detail)) {}

AppError AppError::database(std::string message, std::string detail) {
    return {AppErrorKind::Database, std::move(message), std::move(detail)};
}
AppError AppError::io(std::string message, std::string detail) {
    return {AppErrorKind::Io, std::move(message), std::move(detail)};
}
// For code 2 on Linux the message is "No such file or directory (os error 2)" and the detail is Os
// { code: 2, message: "No such file or directory" }. The doubled braces in the format string print
// as single ones.
AppError AppError::io(const std::error_code& code) {
    return {AppErrorKind::Io, std::format("{} (os error {})", code.message(), code.value()),
            std::format("Os {{ code: {}, message: \"{}\" }}", code.value(), code.message())};
}
AppError AppError::serialization(std::string message, std::string detail) {
    return {AppErrorKind::Serialization, std::move(message), std::move(detail)};
}
AppError AppError::shell(std::string message, std::string detail) {
    return {AppErrorKind::Shell, std::move(message), std::move(detail)};
}
AppError AppError::general(std::string message) { return {AppErrorKind::General, std::move(message)}; }

std::string AppError::text() const {
    switch (kind_) {
        case AppErrorKind::Database: return "Database error: " + message_;
        case AppErrorKind::Io: return "IO error: " + message_;
        case AppErrorKind::Serialization: return "Serialization error: " + message_;
        case AppErrorKind::Shell: return std::format("{} error: {}", kShellName, message_);
        case AppErrorKind::General: return message_;
    }
    // Reached only if kind_ holds a value outside the enumerators.
    return message_;
}

std::string AppError::detailed() const {
    // Without a detail, the message in quotes stands in for it. Quotes inside the message are not
    // escaped.
    auto inner = detail_.empty() ? std::format("\"{}\"", message_) : detail_;
    switch (kind_) {
        case AppErrorKind::Database: return std::format("Database({})", inner);
        case AppErrorKind::Io: return std::format("Io({})", inner);
        case AppErrorKind::Serialization: return std::format("Serialization({})", inner);
        case AppErrorKind::Shell: return std::format("Shell({})", inner);
        // Uses the message even if the constructor was given a detail, as general() takes none.
        case AppErrorKind::General: return std::format("General(\"{}\")", message_);
    }
    return inner;
}

}  // namespace quorvane
