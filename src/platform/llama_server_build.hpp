#pragma once
// What the language-model server's release for this operating system looks
// like: the file names are the only platform-specific part of installing it.
#include <string_view>

namespace quorvane::platform {

// The program file, as the release archive holds it and as it is installed.
inline constexpr std::string_view kServerProgramFile = "llama-server";
// A file of the archive is one of the program's libraries when its name holds this.
inline constexpr std::string_view kServerLibraryMarker = ".so";
// The release archive on the download server, with the release tag in place of {}.
inline constexpr std::string_view kServerArchivePattern = "llama-{}-bin-ubuntu-x64.tar.gz";
// Where the archive is kept while it is unpacked.
inline constexpr std::string_view kServerArchiveFile = "llama-server.tar.gz";

}  // namespace quorvane::platform
