/*
 * Turns a recording's start time into a file stem and a display title. Both go through local_time,
 * so they follow the process time zone and differ only in layout.
 */
#include "audio/recording_names.hpp"

#include <array>
#include <ctime>
#include <format>

namespace quorvane::audio {
namespace {

constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm local_time(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&tt, &local);
    return local;
}

}  // namespace

std::string recording_file_stem(std::chrono::system_clock::time_point start) {
    const std::tm t = local_time(start);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Two starts within the same
    // second give the same stem.
    return std::format("recording_{:04}-{:02}-{:02}T{:02}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec);
}

std::string recording_title(std::chrono::system_clock::time_point start, bool twelve_hour_clock) {
    const std::tm t = local_time(start);
    if (twelve_hour_clock) {
        // Hours 0 and 12 both leave remainder 0 and must read as 12: 00:05 becomes 12:05 AM, 13:05
        // becomes 01:05 PM.
        const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
        return std::format("Recording {} {:02}, {:04} {:02}:{:02} {}", kMonths[t.tm_mon], t.tm_mday, t.tm_year + 1900,
                           hour, t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
    }
    return std::format("Recording {:02} {} {:04} {:02}:{:02}", t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900,
                       t.tm_hour, t.tm_min);
}

}  // namespace quorvane::audio
