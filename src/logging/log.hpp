#pragma once
// One stream of log lines: "2026-12-17T20:05:33.123456Z  INFO quorvane_lib: text".
// Every line goes to standard output (coloured unless NO_COLOR is non-empty) and,
// when a log folder is set, without colour to the daily file of that folder.
#include <chrono>
#include <filesystem>
#include <format>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane::logging {

enum class Level { Trace, Debug, Info, Warn, Error };

// The environment variable whose text replaces the "info" filter.
inline constexpr const char* kFilterVariable = "QUORVANE_LOG";
inline constexpr std::string_view kRootTarget = "quorvane_lib";

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Comma-separated directives: a level ("debug") or target=level
// ("quorvane_lib::db=trace"); the longest matching target prefix decides.
// Levels: trace, debug, info, warn, error, off.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view text);
    static Filter info();
    // The variable's text when it parses, else "info".
    static Filter from_environment();
    bool enabled(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;
        int max_level;  // -1: off
    };
    std::vector<Directive> directives_;
};

std::string format_time(std::chrono::system_clock::time_point t);
std::string_view level_text(Level level);  // right-aligned in five columns
std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message, bool colour);
bool colour_from_environment();

// The daily file "quorvane.YYYY-MM-DD.log" (UTC date), opened for appending,
// switched at the first line after UTC midnight. At every open, a folder with
// `max_files` or more log files loses its oldest (by creation time) until
// max_files - 1 remain.
class DailyFileWriter {
public:
    static Result<std::unique_ptr<DailyFileWriter>> create(std::filesystem::path folder, Clock clock,
                                                           std::size_t max_files = 14);
    ~DailyFileWriter();
    void write_line(std::string_view line);
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path current_path() const;

private:
    DailyFileWriter(std::filesystem::path folder, Clock clock, std::size_t max_files);
    Status open_for(std::chrono::system_clock::time_point t);
    void prune();

    std::filesystem::path folder_;
    Clock clock_;
    std::size_t max_files_;
    std::string day_;
    platform::UniqueFd file_;
};

struct Config {
    Filter filter = Filter::info();
    bool colour = true;
    bool to_stdout = true;
    std::unique_ptr<DailyFileWriter> file;
    Clock clock;
};

// Installs the process-wide logging (replacing any earlier one).
void install(Config config);
// Back to standard output only, "info", no file.
void reset();

void write(Level level, std::string_view target, std::string_view message);
bool enabled(Level level, std::string_view target);

// Sees every line that passes the filter (target, level, message), for tests.
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
class ObserverHandle {
public:
    explicit ObserverHandle(Observer observer);
    ~ObserverHandle();
    ObserverHandle(const ObserverHandle&) = delete;
    ObserverHandle& operator=(const ObserverHandle&) = delete;

private:
    std::size_t id_;
};

template <class... A>
void log(Level level, std::string_view target, std::format_string<A...> fmt, A&&... args) {
    if (enabled(level, target)) write(level, target, std::format(fmt, std::forward<A>(args)...));
}
template <class... A>
void trace(std::string_view t, std::format_string<A...> f, A&&... a) { log(Level::Trace, t, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view t, std::format_string<A...> f, A&&... a) { log(Level::Debug, t, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view t, std::format_string<A...> f, A&&... a) { log(Level::Info, t, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view t, std::format_string<A...> f, A&&... a) { log(Level::Warn, t, f, std::forward<A>(a)...); }
template <class... A>
void error(std::string_view t, std::format_string<A...> f, A&&... a) { log(Level::Error, t, f, std::forward<A>(a)...); }

}  // namespace quorvane::logging
