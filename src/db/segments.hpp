#pragma once
// The segments table: a session's transcript.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "json.hpp"

namespace quorvane::db {

struct Segment {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::optional<std::string> speaker_label;
    std::int64_t start_time_ms = 0;
    std::int64_t end_time_ms = 0;
    std::string text;
    std::optional<double> confidence;

    Json to_json() const;
    bool operator==(const Segment&) const = default;
};

struct NewSegment {
    std::int64_t session_id = 0;
    std::optional<std::string> speaker_label;
    std::int64_t start_time_ms = 0;
    std::int64_t end_time_ms = 0;
    std::string text;
    std::optional<double> confidence;
};

// Columns: id, session_id, speaker_label, start_time_ms, end_time_ms, text, confidence.
TextResult<Segment> row_to_segment(const Row& row);

// Inserts the batch in one transaction, in order; a segment with the same
// session, start and end as a stored one replaces it. The first failure rolls
// the whole batch back. It only inserts: callers that replace a transcript
// delete the session's old segments first.
Status insert_segments(Database& db, std::span<const NewSegment> segments);

// Deletes the session's segments and inserts the batch in one transaction: on
// any failure the session keeps its old transcript.
Status replace_segments(Database& db, std::int64_t session_id, std::span<const NewSegment> segments);

// The session's segments in ascending start time (empty for an unknown id).
Result<std::vector<Segment>> list_segments(Database& db, std::int64_t session_id);

}  // namespace quorvane::db
