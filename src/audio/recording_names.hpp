#pragma once
// How a new recording is named, from the local time of its start: the file
// "recording_2024-05-01T14-03-27.wav" and the session title "Recording 01 May
// 2024 14:03" (or "Recording May 01, 2024 02:03 PM" on the 12-hour clock).
// Month names are English whatever the process locale.
#include <chrono>
#include <string>

namespace quorvane::audio {

// "recording_" and the local time as %Y-%m-%dT%H-%M-%S, without ".wav".
std::string recording_file_stem(std::chrono::system_clock::time_point start);
std::string recording_title(std::chrono::system_clock::time_point start, bool twelve_hour_clock);

}  // namespace quorvane::audio
