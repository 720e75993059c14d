/*
 * Filters, formats and writes log lines for the whole process, to standard output, a daily file
 * and registered observers. A line enters through write, which holds one mutex while it checks the
 * filter, reads the clock and hands the line to each output in turn. The filter is built from
 * directive text as pairs of target and level. The daily file follows its own clock: it changes
 * files when the UTC date changes and prunes old logs before it opens one. Configuration,
 * observers and mutex live in one Global built at first use, so logging works before install is
 * called.
 */
#include "logging/log.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <span>

#include "platform/file_io.hpp"

#include "ascii_text.hpp"

namespace quorvane::logging {
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// The numbers must follow the order of the Level enum, because Filter::enabled compares them with
// the enum's values. An unknown name gives nullopt, which makes Filter::parse refuse the whole
// text.
std::optional<int> parse_level(std::string_view s) {
    const auto lower = ascii_lower(s);
    if (lower == "trace") return 0;
    if (lower == "debug") return 1;
    if (lower == "info") return 2;
    if (lower == "warn") return 3;
    if (lower == "error") return 4;
    if (lower == "off") return -1;
    return std::nullopt;
}

// The casts are needed because isspace is undefined for negative char values, which bytes of
// non-ASCII text can have.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Matches whole "::" segments: "quorvane_lib::db" covers itself and "quorvane_lib::db::pool", but
// not "quorvane_lib::dbx".
bool target_matches(std::string_view prefix, std::string_view target) {
    if (prefix.empty()) return true;
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

}  // namespace

// One bad part discards the whole text. Empty parts are skipped, so "info," is accepted, while ","
// alone leaves no directive and gives nullopt.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    text = trim(text);
    if (text.empty()) return std::nullopt;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto part = trim(text.substr(0, comma));
        // With no comma left the rest must become empty to end the loop: npos + 1 wraps to 0 and
        // would give the same text again.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            auto level = parse_level(part);
            if (!level) return std::nullopt;
            f.directives_.push_back({"", *level});
        } else {
            auto target = trim(part.substr(0, eq));
            auto level = parse_level(trim(part.substr(eq + 1)));
            if (target.empty() || !level) return std::nullopt;
            f.directives_.push_back({std::string(target), *level});
        }
    }
    if (f.directives_.empty()) return std::nullopt;
    return f;
}

Filter Filter::info() { return *parse("info"); }

Filter Filter::from_environment() {
    const char* text = std::getenv(kFilterVariable);
    if (text == nullptr) return info();
    return parse(text).value_or(info());
}

bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // With >= the later of two equal targets wins, so "info,debug" acts as "debug".
        if (target_matches(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
    }
    // Without a catch-all directive, other targets keep the default "info".
    int max_level = best ? best->max_level : 2;
    // max_level is the lowest level let through: at 2, Info (2) and Warn (3) pass and Debug (1)
    // does not. Off needs its own test, since every level is greater than -1.
    return max_level >= 0 && static_cast<int>(level) >= max_level;
}

std::string format_time(system_clock::time_point t) {
    auto us = std::chrono::floor<std::chrono::microseconds>(t);
    return std::format("{:%Y-%m-%dT%H:%M:%S}Z", us);
}

std::string_view level_text(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    return " INFO";
}

static std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
    }
    return "";
}

std::string format_line(system_clock::time_point t, Level level, std::string_view target, std::string_view message,
                        bool colour) {
    if (!colour) return std::format("{} {} {}: {}", format_time(t), level_text(level), target, message);
    return std::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}", format_time(t), level_colour(level),
                       level_text(level), target, message);
}

bool colour_from_environment() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0';
}

// ---- daily file ----

DailyFileWriter::DailyFileWriter(fs::path folder, Clock clock, std::size_t max_files)
    : folder_(std::move(folder)), clock_(std::move(clock)), max_files_(max_files) {}

DailyFileWriter::~DailyFileWriter() = default;

// Opens the first file before returning, so a folder that cannot be written is reported here and
// not at the first line. An empty clock is replaced first because open_for needs the time.
Result<std::unique_ptr<DailyFileWriter>> DailyFileWriter::create(fs::path folder, Clock clock, std::size_t max_files) {
    if (!clock) clock = [] { return system_clock::now(); };
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    std::unique_ptr<DailyFileWriter> writer(new DailyFileWriter(std::move(folder), std::move(clock), max_files));
    if (auto st = writer->open_for(writer->clock_()); !st) return fail(st.error());
    return writer;
}

static std::string utc_day(system_clock::time_point t) {
    return std::format("{:%Y-%m-%d}", std::chrono::floor<std::chrono::days>(t));
}

fs::path DailyFileWriter::current_path() const { return folder_ / std::format("quorvane.{}.log", day_); }

// Pruning comes first to leave room for the file about to be opened. file_ and day_ change only
// after a successful open, so a failure keeps the previous file in use.
Status DailyFileWriter::open_for(system_clock::time_point t) {
    prune();
    auto day = utc_day(t);
    auto path = folder_ / std::format("quorvane.{}.log", day);
    auto opened = platform::open_file(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (!opened) return fail(std::move(opened.error()));
    file_ = std::move(*opened);
    day_ = day;
    return {};
}

// Falls back to the modification time where the file system records no creation time. A file that
// cannot be examined gets 0, sorts as the oldest and is removed first.
static std::int64_t creation_time_ns(const fs::path& p) {
    struct statx sx {};
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        const auto& ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
        return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
    return 0;
}

void DailyFileWriter::prune() {
    std::vector<std::pair<std::int64_t, fs::path>> logs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        auto name = entry.path().filename().string();
        if (!entry.is_regular_file(ec) || !name.starts_with("quorvane") || !name.ends_with("log")) continue;
        logs.emplace_back(creation_time_ns(entry.path()), entry.path());
    }
    if (logs.size() < max_files_) return;
    std::ranges::sort(logs);
    // With 14 logs and max_files_ 14 the excess is 14 - 13 = 1, and the new file brings the count
    // back to 14. Equal times are ordered by path, which for dated names is date order.
    std::size_t excess = logs.size() - (max_files_ - 1);
    for (std::size_t i = 0; i < excess; ++i) fs::remove(logs[i].second, ec);
}

void DailyFileWriter::write_line(std::string_view line) {
    auto day = utc_day(clock_());
    // After a failed switch day_ still differs, so the line goes to the previous file and the next
    // line tries again.
    if (day != day_) (void)open_for(clock_());
    if (!file_) return;
    // One write a line: the file never holds half of one another writer could interleave with.
    std::string text(line);
    text += '\n';
    (void)platform::write_all(file_.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// ---- the process-wide logger ----

namespace {

struct Global {
    std::mutex mutex;
    Config config;
    std::map<std::size_t, Observer> observers;
    std::size_t next_observer = 1;
};

Global& global() {
    static Global* g = [] {
        auto* g = new Global;  // never destroyed: threads may log during exit
        g->config.colour = colour_from_environment();
        g->config.clock = [] { return system_clock::now(); };
        return g;
    }();
    return *g;
}

}  // namespace

// write calls the clock without testing it, so an empty one is filled in before the configuration
// is stored.
void install(Config config) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    if (!config.clock) config.clock = [] { return system_clock::now(); };
    g.config = std::move(config);
}

void reset() {
    Config c;
    c.colour = colour_from_environment();
    install(std::move(c));
}

// The answer holds only until the next install, which is why write checks the filter again under
// its own lock.
bool enabled(Level level, std::string_view target) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    return g.config.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    if (!g.config.filter.enabled(level, target)) return;
    auto now = g.config.clock();
    if (g.config.to_stdout) {
        auto line = format_line(now, level, target, message, g.config.colour);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (g.config.file) g.config.file->write_line(format_line(now, level, target, message, false));
    // Observers run with the mutex held, so they must not log or create or destroy an
    // ObserverHandle: the mutex is not recursive and the thread would block on itself.
    for (auto& [id, observer] : g.observers) observer(level, target, message);
}

ObserverHandle::ObserverHandle(Observer observer) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    id_ = g.next_observer++;
    g.observers.emplace(id_, std::move(observer));
}

// Waits for a write in progress, so once this returns the observer is no longer running and will
// not be called again.
ObserverHandle::~ObserverHandle() {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    g.observers.erase(id_);
}

}  // namespace quorvane::logging
