/*
 * Stores and reads the transcript segments of a session. Both write operations go through
 * insert_in_transaction and differ only in whether the old segments are deleted first. Reading
 * maps each row by position, so the SELECT in list_segments and the types in row_to_segment must
 * keep the same order.
 */
#include "db/segments.hpp"

namespace quorvane::db {

Json Segment::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["session_id"] = session_id;
    j["speaker_label"] = json_opt(speaker_label);
    j["start_time_ms"] = start_time_ms;
    j["end_time_ms"] = end_time_ms;
    j["text"] = text;
    j["confidence"] = json_opt_f64(confidence);
    return j;
}

TextResult<Segment> row_to_segment(const Row& row) {
    return row.read_as<Segment, std::int64_t, std::int64_t, std::optional<std::string>, std::int64_t, std::int64_t,
                       std::string, std::optional<double>>();
}

namespace {

// With a session id, that session's stored segments are deleted first, inside
// the same transaction, so a failed batch leaves the old transcript in place.
TextResult<void> insert_in_transaction(Database& db, std::span<const NewSegment> segments,
                                       std::optional<std::int64_t> replacing_session) {
    // Each early return below drops the transaction without a commit, which undoes the delete and
    // the inserts made so far.
    auto tx = db.transaction();
    if (!tx) return fail_text(std::move(tx.error()));
    if (replacing_session) {
        if (auto r = db.execute("DELETE FROM segments WHERE session_id = ?1", *replacing_session); !r)
            return fail_text(std::move(r.error()));
    }
    {
        // A replaced segment is deleted and inserted anew, so it gets a new id.
        auto stmt = db.prepare(
            "INSERT OR REPLACE INTO segments (session_id, speaker_label, start_time_ms, end_time_ms, text, confidence) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!stmt) return fail_text(std::move(stmt.error()));
        // Rows go under each segment's own session_id, not replacing_session, so in a replacement
        // the two must agree. An empty batch inserts nothing, and a replacement then just clears
        // the transcript.
        for (const auto& s : segments) {
            auto r = stmt->execute(s.session_id, s.speaker_label, s.start_time_ms, s.end_time_ms, s.text, s.confidence);
            if (!r) return fail_text(std::move(r.error()));
        }
    }  // finalized before the commit
    return tx->commit();
}

}  // namespace

Status insert_segments(Database& db, std::span<const NewSegment> segments) {
    return to_result(insert_in_transaction(db, segments, std::nullopt));
}

Status replace_segments(Database& db, std::int64_t session_id, std::span<const NewSegment> segments) {
    return to_result(insert_in_transaction(db, segments, session_id));
}

// Segments that start at the same millisecond come in no fixed order.
Result<std::vector<Segment>> list_segments(Database& db, std::int64_t session_id) {
    return to_result(db.query(
        "SELECT id, session_id, speaker_label, start_time_ms, end_time_ms, text, confidence\n"
        "         FROM segments WHERE session_id = ?1 ORDER BY start_time_ms",
        row_to_segment, session_id));
}

}  // namespace quorvane::db
