#pragma once
// Application identity, fixed when the program is built.
#include <string_view>

namespace quorvane::shell {

inline constexpr std::string_view kProductName = "Quorvane";
inline constexpr std::string_view kProductVersion = "1.5.1";
inline constexpr std::string_view kProductDescription = "Local-first meeting transcription and summarization";
// Reverse-domain identifier; also names the application-data folder.
inline constexpr std::string_view kAppIdentifier = "com.quorvane.app";

}  // namespace quorvane::shell
