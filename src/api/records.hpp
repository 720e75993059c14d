#pragma once
// The JSON records of the local API that are its own: the route catalogue
// entry, the template record, the transcript line and the status of the API
// that the control commands answer with. Every record is one compact object,
// keys in a fixed order, every key present, absent values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/recording_status.hpp"
#include "core/api_server.hpp"
#include "db/segments.hpp"
#include "db/sessions.hpp"
#include "db/summaries.hpp"
#include "db/templates.hpp"
#include "json.hpp"

namespace quorvane::api {

struct EndpointInfo {
    std::string_view method;
    std::string_view path;
    std::string_view description;
    bool auth = true;

    Json to_json() const;
};

// What the control commands answer: whether a server runs, its port, the active token.
using core::api_server_status_json;

// A template without its prompt.
Json template_response(const db::TemplateOverview& t);

// The recorder's state without its audio level.
Json recording_status_response(const audio::RecordingStatus& status);
Json session_response(const db::SessionResponse& s);
// A segment without its session id.
Json transcript_segment_response(const db::Segment& segment);
// {"segments": [...]}.
Json transcript_response(const std::vector<db::Segment>& segments);
// A summary without its generation time.
Json summary_response(const db::Summary& summary);
Json summary_list(const std::vector<db::Summary>& summaries);
// The texts of {"sessions": [...]} and of a session's context
// ({"session", "transcript", "summaries"}), written a record at a time: the
// same bytes as the text of the whole tree, without building it.
std::string session_list_text(const std::vector<db::SessionResponse>& sessions);
std::string session_context_text(const db::SessionResponse& session, const std::vector<db::Segment>& segments,
                                 const std::vector<db::Summary>& summaries);
// {"status": ..., "message": ...}: the acknowledgement of an action.
Json status_message(std::string_view status, std::string_view message);

// "{speaker} [{minutes}:{seconds:02}]: {text}", the speaker "Unknown" when absent.
std::string format_transcript_line(const db::Segment& segment);

}  // namespace quorvane::api
