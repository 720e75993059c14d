// The two events through which a summary run reports to the pages.
#include "commands/summary.hpp"

namespace quorvane::commands {

void emit_summary_progress(core::AppHandle& app, std::int64_t session_id, std::string_view status,
                           std::optional<std::string> detail) {
    Json payload = Json::object();
    payload["session_id"] = session_id;
    payload["status"] = status;
    payload["detail"] = json_opt(detail);
    app.emit("summary-progress", payload);
}

void emit_token_event(core::AppHandle& app, std::int64_t session_id, std::string_view token) {
    Json payload = Json::object();
    payload["session_id"] = session_id;
    payload["token"] = token;
    app.emit("summary-token", payload);
}

}  // namespace quorvane::commands
