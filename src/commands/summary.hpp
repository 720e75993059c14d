#pragma once
// The summary routine that every path into a summary shares: the command
// `generate_summary`, the post-recording task and the local API's job. It
// turns a session's transcript into a stored summary with the llama-server
// child, in one pass or part by part, and gives a session that still carries
// its automatic title a generated one.
//
// Locks: `db` and `llm_server` are never held together, and neither across a
// model call. Runs are serialised in the process: a second run waits for the
// first, so it can never stop the child the first is streaming from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "db/summaries.hpp"
#include "summarization/chat_client.hpp"
#include "summarization/server_readiness.hpp"

namespace quorvane::commands {

inline constexpr std::string_view kSummaryLogTarget = "quorvane_lib::commands::summary";

// Waits of one run; the defaults are the program's.
struct SummaryTimeouts {
    summarization::ChatTimeouts chat;
    summarization::ReadinessTiming readiness;
};

// The stored summary (its `created_at` the local time the run ended), or the
// error text. Every failure after "generating" was reported also sends
// "summary-progress" "error", so no page waits for ever.
TextResult<db::Summary> summarize_session(const core::AppHandlePtr& app, AppState& state, std::int64_t session_id,
                                          std::int64_t template_id, const SummaryTimeouts& timeouts = {});

// "summary-progress" {session_id, status, detail} and "summary-token" {session_id, token}.
void emit_summary_progress(core::AppHandle& app, std::int64_t session_id, std::string_view status,
                           std::optional<std::string> detail = std::nullopt);
void emit_token_event(core::AppHandle& app, std::int64_t session_id, std::string_view token);

// A model's title answer made fit for the session list: trimmed, one pair of
// enclosing quotes and a final full stop removed, at most 50 characters (cut
// at a blank, with "..."). None when nothing is left.
std::optional<std::string> clean_summary_title(std::string_view raw);

}  // namespace quorvane::commands
