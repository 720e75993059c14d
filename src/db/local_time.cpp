/*
 * Formats a time point as RFC 3339 text in the machine's local zone, splitting it into whole
 * seconds for the calendar fields and a remainder for the fraction.
 */
#include "db/local_time.hpp"

#include <ctime>
#include <format>

namespace quorvane::db {

std::string local_rfc3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the remainder between 0 and 999999999 ns even before
    // 1970.
    const auto seconds = floor<std::chrono::seconds>(t);
    const auto nanos = duration_cast<nanoseconds>(t - seconds).count();
    const std::time_t tt = system_clock::to_time_t(seconds);
    std::tm local{};
    ::localtime_r(&tt, &local);
    const long offset = local.tm_gmtoff;
    // The sign is printed apart from the digits: -12600 seconds gives 12600, so 3 hours and 30
    // minutes, written "-03:30".
    const long offset_abs = offset < 0 ? -offset : offset;
    // The fraction takes 3, 6 or 9 digits, the fewest that hold it, and is
    // left out when the time falls on a whole second.
    std::string fraction;
    if (nanos % 1'000'000 == 0) {
        if (nanos != 0) fraction = std::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        fraction = std::format(".{:06}", nanos / 1'000);
    } else {
        fraction = std::format(".{:09}", nanos);
    }
    return std::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction, offset < 0 ? '-' : '+',
                       offset_abs / 3600, (offset_abs % 3600) / 60);
}

std::string local_rfc3339_now() { return local_rfc3339(std::chrono::system_clock::now()); }

}  // namespace quorvane::db
