// The pages' way into the log stream, and where the daily log files lie.
#include <filesystem>
#include <format>
#include <string>

#include "app/startup.hpp"
#include "commands/data_dir.hpp"
#include "commands/registry.hpp"
#include "logging/log.hpp"

namespace quorvane::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFrontendTarget = "frontend";

logging::Level frontend_level(std::string_view level) {
    if (level == "error") return logging::Level::Error;
    if (level == "warn") return logging::Level::Warn;
    if (level == "debug") return logging::Level::Debug;
    return logging::Level::Info;
}

// Page text is kept as it is, but no control character of it reaches the log
// file or the terminal raw: a line break would start what looks like a log
// line of its own, an escape sequence would rewrite the terminal.
std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) out += std::format("\\x{:02x}", c);
        // U+0080..U+009F: the eight-bit controls, which some terminals obey too.
        else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80)
            out += std::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        else out += text[i];
    }
    return out;
}

TextResult<void> log_from_frontend(std::string level, std::string message) {
    auto lvl = frontend_level(level);
    if (logging::enabled(lvl, kFrontendTarget)) logging::write(lvl, kFrontendTarget, escape_controls(message));
    return {};
}

TextResult<fs::path> log_directory(const core::AppHandle& app) {
    return resolve_data_dir(app).transform([](fs::path dir) { return dir / app::kLogsFolder; });
}

// Invalid UTF-8 in the path is written with replacement characters by the JSON writer.
TextResult<std::string> get_log_directory(const core::AppHandlePtr& app) {
    return log_directory(*app).transform([](const fs::path& p) { return p.string(); });
}

TextResult<void> open_log_directory(const core::AppHandlePtr& app) {
    auto dir = log_directory(*app);
    if (!dir) return fail_text(std::move(dir.error()));
    std::error_code ec;
    (void)fs::status(*dir, ec);
    if (ec) {
        ec.clear();
        fs::create_directories(*dir, ec);
        if (ec) return fail_text(AppError::io(ec).message());
    }
    if (auto opened = app->open_with_system(dir->string()); !opened) return fail_text(opened.error().message());
    return {};
}

}  // namespace

void add_logging_commands(core::CommandTable& table) {
    table.add("log_from_frontend", {"level", "message"}, log_from_frontend);
    table.add("get_log_directory", get_log_directory);
    table.add("open_log_directory", open_log_directory);
}

}  // namespace quorvane::commands
