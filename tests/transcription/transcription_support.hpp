#pragma once
// What the transcription tests share: the generated model and log lookups.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {

// Written by tests/fixtures/gen-whisper-model before the tests run.
inline const std::filesystem::path kWhisperTestModel = std::filesystem::path(QV_FIXTURE_DIR) / "whisper-test-model.bin";

inline bool logged(const LogCapture& log, std::string_view target, std::string_view message) {
    const auto messages = log.messages(target);
    return std::ranges::find(messages, message) != messages.end();
}

}  // namespace quorvane::test
