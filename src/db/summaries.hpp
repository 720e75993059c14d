#pragma once
// The summaries table: a session's summaries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "json.hpp"

namespace quorvane::db {

struct Summary {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::optional<std::int64_t> template_id;
    std::string template_name;
    std::string content;  // markdown
    std::optional<std::string> model_used;  // the model's display name
    std::optional<std::int64_t> generation_duration_ms;
    std::string created_at;

    Json to_json() const;
    bool operator==(const Summary&) const = default;
};

// Columns: id, session_id, template_id, template_name, content, model_used,
// generation_duration_ms, created_at.
TextResult<Summary> row_to_summary(const Row& row);

Result<bool> has_summaries(Database& db, std::int64_t session_id);
// Newest `created_at` first; empty for an unknown session.
Result<std::vector<Summary>> list_summaries(Database& db, std::int64_t session_id);
// One summary of one session; a summary of another session is no row
// ("Query returned no rows"), as is an unknown id.
TextResult<Summary> get_session_summary(Database& db, std::int64_t session_id, std::int64_t summary_id);
// The new row's id; `created_at` takes the column default.
Result<std::int64_t> insert_summary(Database& db, std::int64_t session_id, std::optional<std::int64_t> template_id,
                                    std::string_view template_name, std::string_view content,
                                    const std::optional<std::string>& model_used,
                                    std::optional<std::int64_t> generation_duration_ms);

// Removes one summary; an id without a row is no error.
Status delete_summary(Database& db, std::int64_t id);

}  // namespace quorvane::db
