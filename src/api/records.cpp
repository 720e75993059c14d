/*
 * Turns database rows and the recorder's state into the JSON that the API answers with. Single
 * records become small trees, and the list builders reuse the single-record functions, so a record
 * has the same form wherever it appears. The two text builders write the outer braces and keys by
 * hand and turn just one record at a time into a tree, which keeps long lists from being held as
 * one large tree. The keys are also spelled out in the schemas of openapi/schemas.cpp, and both
 * places must change together.
 */
#include "api/records.hpp"

#include <format>

namespace quorvane::api {

Json EndpointInfo::to_json() const {
    Json j = Json::object();
    j["method"] = method;
    j["path"] = path;
    j["description"] = description;
    j["auth"] = auth;
    return j;
}

Json template_response(const db::TemplateOverview& t) {
    Json j = Json::object();
    j["id"] = t.id;
    j["name"] = t.name;
    j["slug"] = t.slug;
    j["description"] = json_opt(t.description);
    j["is_default"] = t.is_default;
    j["sort_order"] = t.sort_order;
    return j;
}

Json recording_status_response(const audio::RecordingStatus& status) {
    Json j = Json::object();
    j["is_recording"] = status.is_recording;
    j["is_paused"] = status.is_paused;
    j["duration_seconds"] = json_opt_f64(status.duration_seconds);
    j["session_id"] = json_opt(status.session_id);
    return j;
}

Json session_response(const db::SessionResponse& s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["title"] = s.title;
    j["status"] = s.status;
    j["duration_seconds"] = json_opt_f64(s.duration_seconds);
    j["audio_file_path"] = json_opt(s.audio_file_path);
    j["language"] = json_opt(s.language);
    j["created_at"] = s.created_at;
    j["updated_at"] = s.updated_at;
    return j;
}

Json transcript_segment_response(const db::Segment& segment) {
    Json j = Json::object();
    j["id"] = segment.id;
    j["speaker_label"] = json_opt(segment.speaker_label);
    j["start_time_ms"] = segment.start_time_ms;
    j["end_time_ms"] = segment.end_time_ms;
    j["text"] = segment.text;
    j["confidence"] = json_opt_f64(segment.confidence);
    return j;
}

// session_context_text writes this same {"segments": [...]} shape by hand, so a key added here has
// to be added there too.
Json transcript_response(const std::vector<db::Segment>& segments) {
    Json list = Json::array();
    for (const auto& s : segments) list.push_back(transcript_segment_response(s));
    Json j = Json::object();
    j["segments"] = std::move(list);
    return j;
}

Json summary_response(const db::Summary& summary) {
    Json j = Json::object();
    j["id"] = summary.id;
    j["session_id"] = summary.session_id;
    j["template_id"] = json_opt(summary.template_id);
    j["template_name"] = summary.template_name;
    j["content"] = summary.content;
    j["model_used"] = json_opt(summary.model_used);
    j["created_at"] = summary.created_at;
    return j;
}

// A bare array without an enclosing object; the caller supplies the key if one is wanted.
Json summary_list(const std::vector<db::Summary>& summaries) {
    Json list = Json::array();
    for (const auto& s : summaries) list.push_back(summary_response(s));
    return list;
}

namespace {

// "[" record "," record ... "]", each record written as its tree's text.
template <class T, class F>
void append_array(std::string& out, const std::vector<T>& items, F record) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The comma goes before every item but the first, so no items give "[]" and two give
        // "[a,b]".
        if (i > 0) out += ',';
        append_json_text(out, record(items[i]));
    }
    out += ']';
}

}  // namespace

std::string session_list_text(const std::vector<db::SessionResponse>& sessions) {
    std::string out = R"({"sessions":)";
    // An estimate of 256 bytes a session to spare repeated growth: 10 sessions reserve 2560 bytes.
    // It is no limit, as the string still grows for longer records.
    out.reserve(sessions.size() * 256);
    append_array(out, sessions, session_response);
    out += '}';
    return out;
}

std::string session_context_text(const db::SessionResponse& session, const std::vector<db::Segment>& segments,
                                 const std::vector<db::Summary>& summaries) {
    std::string out = R"({"session":)";
    // 192 bytes a segment plus 1024 for the rest, so 100 segments reserve 20224 bytes. Long
    // summaries can exceed this and make the string grow.
    out.reserve(segments.size() * 192 + 1024);
    append_json_text(out, session_response(session));
    // Opens two levels, the transcript object and its segments array key; the brace that starts
    // the "summaries" piece below closes the transcript again.
    out += R"(,"transcript":{"segments":)";
    append_array(out, segments, transcript_segment_response);
    out += R"(},"summaries":)";
    append_array(out, summaries, summary_response);
    out += '}';
    return out;
}

Json status_message(std::string_view status, std::string_view message) {
    Json j = Json::object();
    j["status"] = status;
    j["message"] = message;
    return j;
}

std::string format_transcript_line(const db::Segment& segment) {
    const auto ms = segment.start_time_ms;
    // Integer division drops the fraction of a second, and minutes are not carried into hours:
    // 125500 ms gives [2:05] and 3725000 ms gives [62:05]. Only an absent label becomes "Unknown";
    // an empty one stays empty.
    return std::format("{} [{}:{:02}]: {}", segment.speaker_label.value_or("Unknown"), ms / 60000, (ms / 1000) % 60,
                       segment.text);
}

}  // namespace quorvane::api
