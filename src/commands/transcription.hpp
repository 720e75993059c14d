#pragma once
// The transcription routine that every path into recognition shares: the
// command `transcribe_session`, the post-recording task and the local API's job.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/transcription_claim.hpp"
#include "core/app_handle.hpp"
#include "db/segments.hpp"

namespace quorvane::commands {

// The recognition language a transcription model imposes: the string member
// "language" of its metadata object, none for "multi" or anything else.
std::optional<std::string> model_language(const std::optional<std::string>& metadata);

// Transcribes the session's recording with the selected model and replaces its
// stored segments. Takes `db` for each of its database steps and never while
// recognition runs. Emits "session-changed" whenever the status changes and
// "transcription-estimate" when the session has a duration; the completion
// events belong to the callers. Any failure once the session was marked
// "transcribing" leaves it "error" (best effort) rather than transcribing.
// Only one transcription of a session runs at a time: while another holds
// the session's claim this fails with "Session is currently transcribing".
TextResult<std::vector<db::Segment>> transcribe_session_core(const core::AppHandlePtr& app, AppState& state,
                                                              std::int64_t session_id);
// The same for a caller that already holds the session's claim.
TextResult<std::vector<db::Segment>> transcribe_claimed_session(const core::AppHandlePtr& app, AppState& state,
                                                                 const TranscriptionClaim& claim);

}  // namespace quorvane::commands
