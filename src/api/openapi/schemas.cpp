/*
 * Describes the API's records as schemas and collects them by name. A table ties each record name
 * to a function that builds its schema and one that appends the records it nests. append_record
 * finds a name in that table, appends the schema and then runs the nesting function, which usually
 * calls append_record again for a deeper record. The output is a plain list with no check for
 * repeats, so two records that nest the same one each add their own copy. A name used in a
 * reference or array must match a table entry exactly, as it is only text.
 */
#include "api/openapi/schemas.hpp"

namespace quorvane::api::openapi {
namespace {

Schema str() { return Schema::scalar("string"); }
Schema i64() { return Schema::scalar("integer", "int64"); }
Schema f64() { return Schema::scalar("number", "double"); }
Schema boolean() { return Schema::scalar("boolean"); }

// Fields in record order; "required" keeps that order, properties are sorted when written.
Schema info_response() {
    // Each field call returns the same schema by reference, so the chain fills one temporary,
    // which is copied into the result.
    return Schema::object()
        .field("name", str())
        .field("version", str())
        .field("docs_url", str())
        .field("endpoints", Schema::array_of("EndpointInfo"));
}
Schema endpoint_info() {
    return Schema::object().field("method", str()).field("path", str()).field("description", str()).field("auth", boolean());
}
Schema recording_status_response() {
    return Schema::object()
        .field("is_recording", boolean())
        .field("is_paused", boolean())
        .field("duration_seconds", f64())
        .field("session_id", Schema::nullable("integer", "int64"));
}
// "required" comes out as id, title, status, created_at, updated_at, without the three nullable
// fields. The properties are written sorted, from audio_file_path to updated_at. The names must
// stay equal to the keys that session_response in records.cpp writes.
Schema session_response() {
    return Schema::object()
        .field("id", i64())
        .field("title", str())
        .field("status", str())
        .field("duration_seconds", Schema::nullable("number", "double"))
        .field("audio_file_path", Schema::nullable("string"))
        .field("language", Schema::nullable("string"))
        .field("created_at", str())
        .field("updated_at", str());
}
Schema session_list_response() { return Schema::object().field("sessions", Schema::array_of("SessionResponse")); }
Schema update_session_request() { return Schema::object().field("title", str()); }
Schema transcript_segment_response() {
    return Schema::object()
        .field("id", i64())
        .field("speaker_label", Schema::nullable("string"))
        .field("start_time_ms", i64())
        .field("end_time_ms", i64())
        .field("text", str())
        .field("confidence", Schema::nullable("number", "double"));
}
Schema transcript_response() {
    return Schema::object().field("segments", Schema::array_of("TranscriptSegmentResponse"));
}
Schema transcript_text_response() {
    // Built apart from the chain because scalar takes no minimum. It is written as an integer with
    // minimum 0 and no format.
    Schema count = Schema::scalar("integer");
    count.minimum = 0;
    return Schema::object().field("session_id", i64()).field("text", str()).field("segment_count", std::move(count));
}
Schema full_context_response() {
    // References carry no type names of their own, so field counts all three members as required.
    return Schema::object()
        .field("session", Schema::reference("SessionResponse"))
        .field("transcript", Schema::reference("TranscriptResponse"))
        .field("summaries", Schema::array_of("SummaryResponse"));
}
Schema summary_response() {
    return Schema::object()
        .field("id", i64())
        .field("session_id", i64())
        .field("template_id", Schema::nullable("integer", "int64"))
        .field("template_name", str())
        .field("content", str())
        .field("model_used", Schema::nullable("string"))
        .field("created_at", str());
}
Schema summary_list_response() { return Schema::object().field("summaries", Schema::array_of("SummaryResponse")); }
// The one member is required, in line with read_summarize_request, which answers 422 when the
// field is missing.
Schema summarize_request() { return Schema::object().field("template_id", i64()); }
Schema template_response() {
    return Schema::object()
        .field("id", i64())
        .field("name", str())
        .field("slug", str())
        .field("description", Schema::nullable("string"))
        .field("is_default", boolean())
        .field("sort_order", Schema::scalar("integer", "int32"));
}
Schema template_list_response() { return Schema::object().field("templates", Schema::array_of("TemplateResponse")); }
Schema status_message_response() { return Schema::object().field("status", str()).field("message", str()); }
Schema error_response_schema() { return Schema::object().field("error", str()); }

// Stands in the table for records without nested ones, so that append_record can call `nested`
// without testing for null.
void nests_nothing(SchemaPairs&) {}
void info_nested(SchemaPairs& out) { append_record(out, "EndpointInfo"); }
void session_list_nested(SchemaPairs& out) { append_record(out, "SessionResponse"); }
void transcript_nested(SchemaPairs& out) { append_record(out, "TranscriptSegmentResponse"); }
// Appends the three direct members first and the segment record last. Going through append_record
// for "TranscriptResponse" would put TranscriptSegmentResponse before SummaryResponse and so
// change the order of the list.
void full_context_nested(SchemaPairs& out) {
    out.emplace_back("SessionResponse", session_response());
    out.emplace_back("TranscriptResponse", transcript_response());
    out.emplace_back("SummaryResponse", summary_response());
    transcript_nested(out);
}
void summary_list_nested(SchemaPairs& out) { append_record(out, "SummaryResponse"); }
void template_list_nested(SchemaPairs& out) { append_record(out, "TemplateResponse"); }

}  // namespace

const std::vector<RecordSchema>& record_schemas() {
    // Built once, on the first call, and then shared. It holds function pointers and views of
    // string literals, so no schema is built until append_record asks for one. A new record needs
    // an entry here, or append_record will not find it.
    static const std::vector<RecordSchema> records{
        {"InfoResponse", info_response, info_nested},
        {"EndpointInfo", endpoint_info, nests_nothing},
        {"RecordingStatusResponse", recording_status_response, nests_nothing},
        {"SessionResponse", session_response, nests_nothing},
        {"SessionListResponse", session_list_response, session_list_nested},
        {"UpdateSessionRequest", update_session_request, nests_nothing},
        {"TranscriptSegmentResponse", transcript_segment_response, nests_nothing},
        {"TranscriptResponse", transcript_response, transcript_nested},
        {"TranscriptTextResponse", transcript_text_response, nests_nothing},
        {"FullContextResponse", full_context_response, full_context_nested},
        {"SummaryResponse", summary_response, nests_nothing},
        {"SummaryListResponse", summary_list_response, summary_list_nested},
        {"SummarizeRequest", summarize_request, nests_nothing},
        {"TemplateResponse", template_response, nests_nothing},
        {"TemplateListResponse", template_list_response, template_list_nested},
        {"StatusMessageResponse", status_message_response, nests_nothing},
        {"ErrorResponse", error_response_schema, nests_nothing},
    };
    return records;
}

// An unknown name appends nothing and reports nothing, so a misspelt one shows only as a missing
// schema. For "TranscriptResponse" the list gains that record and then TranscriptSegmentResponse.
void append_record(SchemaPairs& out, std::string_view name) {
    for (const auto& r : record_schemas())
        if (r.name == name) {
            out.emplace_back(std::string(name), r.schema());
            // Runs after the record itself is appended, which puts a parent before its nested
            // records. The recursion ends at entries with nests_nothing; records that nested each
            // other would never end.
            r.nested(out);
            return;
        }
}

}  // namespace quorvane::api::openapi
