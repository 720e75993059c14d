#include "db/local_time.hpp"

#include <ctime>
#include <format>

namespace quorvane::db {

std::string local_rfc3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(t);
    const auto micros = duration_cast<microseconds>(t - seconds).count();
    const std::time_t tt = system_clock::to_time_t(seconds);
    std::tm local{};
    ::localtime_r(&tt, &local);
    const long offset = local.tm_gmtoff;
    const long offset_abs = offset < 0 ? -offset : offset;
    return std::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, micros, offset < 0 ? '-' : '+',
                       offset_abs / 3600, (offset_abs % 3600) / 60);
}

std::string local_rfc3339_now() { return local_rfc3339(std::chrono::system_clock::now()); }

}  // namespace quorvane::db
