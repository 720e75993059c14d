#pragma once
// Local wall-clock time as RFC 3339 text with its UTC offset, the form in which
// the program writes the timestamps it makes itself (a session's start, a new
// token's or a new summary's creation), e.g. "2026-12-17T21:05:33.123456+01:00";
// the fraction has 3, 6 or 9 digits, the fewest that hold it, and none on a whole second.
#include <chrono>
#include <string>

namespace quorvane::db {

std::string local_rfc3339(std::chrono::system_clock::time_point t);
std::string local_rfc3339_now();

}  // namespace quorvane::db
