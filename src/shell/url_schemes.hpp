#pragma once
// The two URL schemes of the shell: the app scheme that serves the embedded
// pages and the page bridge, and the asset scheme that serves recordings.
#include <string>
#include <string_view>

namespace quorvane::shell {

inline constexpr std::string_view kAppScheme = "quorvane";
inline constexpr std::string_view kAppOrigin = "quorvane://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";
// Path prefix of the page bridge's requests on the app origin.
inline constexpr std::string_view kBridgePath = "/__bridge/";
// Request header that names the calling window by its per-run token.
inline constexpr std::string_view kWindowTokenHeader = "X-Quorvane-Window";

// Scripts and styles only from the program itself (inline styles allowed);
// media also from the asset scheme.
std::string content_security_policy();

// Must run before the QApplication exists.
void register_url_schemes();

}  // namespace quorvane::shell
