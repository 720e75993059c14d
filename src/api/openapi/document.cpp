/*
 * Builds the OpenAPI description of the local API from one static table with a row for each
 * operation. Each row becomes an operation placed under its path and method, and rows that share a
 * path are merged into one path item. The component schemas are filled in two passes, first from
 * the list of record schemas and then from the names the rows use. The table is made once, but the
 * document is built anew on each call.
 */
#include "api/openapi/document.hpp"

#include <initializer_list>

#include "api/info.hpp"
#include "api/openapi/schemas.hpp"
#include "db/api_tokens.hpp"

namespace quorvane::api::openapi {
namespace {

// One row of the table below. Rows are initialised by position, so a field added or moved here
// shifts the values in them. The text fields are views and must point at text that outlives the
// table, as string literals do.
struct OperationSpec {
    std::string_view method;
    std::string_view path;
    std::string_view tag;
    // Unique across the document: the handlers' names repeat across tags
    // ("list", "get"), so those carry their tag in front.
    std::string_view operation_id;
    std::string_view summary;
    std::optional<std::string_view> description;
    std::vector<Parameter> parameters;
    // The name of a record schema, not a body; it is looked up through append_record.
    std::optional<std::string_view> request_body;
    std::vector<std::pair<std::string_view, Response>> responses;  // ascending status
    // Last and defaulted, so a row leaves it out unless the route is open; only /api/info sets it
    // to false.
    bool bearer = true;
};

// A parameter's name has to equal the placeholder in its path: {id} in most session routes,
// {session_id} in the summary routes. Hence two constants for the same session ID.
const Parameter kSessionId{"id", "Session ID"};
const Parameter kSummarySessionId{"session_id", "Session ID"};
const Parameter kSummaryId{"summary_id", "Summary ID"};

Response ok(std::string_view text, std::string_view schema) { return {std::string(text), std::string(schema)}; }
// Failures share one schema, so rows differ only in status and text.
Response error(std::string_view text) { return {std::string(text), "ErrorResponse"}; }

// Start, stop, cancel, pause and resume answer alike: the new status on success, or 409 when the
// current state does not allow the command. The status query has no conflict and spells out its
// own 200.
std::vector<std::pair<std::string_view, Response>> recording(std::string_view done, std::string_view conflict) {
    return {{"200", ok(done, "RecordingStatusResponse")}, {"409", error(conflict)}};
}

// The handlers in the order they are registered.
const std::vector<OperationSpec>& operation_specs() {
    // After the summary come description, parameters, request body and responses, with {} for an
    // empty one. In the row for GET /api/sessions/{id}, "{}, {kSessionId}, {}" therefore means no
    // description, one parameter and no body.
    static const std::vector<OperationSpec> specs{
        {"GET", "/api/info", "info", "info_handler", "API info and endpoint catalog.", {}, {}, {},
         {{"200", ok("API information", "InfoResponse")}}, false},
        {"POST", "/api/recording/start", "recording", "start", "Start recording.", {}, {}, {},
         recording("Recording started", "Already recording")},
        {"POST", "/api/recording/stop", "recording", "stop", "Stop recording.", {}, {}, {},
         recording("Recording stopped", "Not recording")},
        {"POST", "/api/recording/cancel", "recording", "cancel", "Cancel and discard the current recording.", {}, {}, {},
         recording("Recording cancelled", "Not recording")},
        {"POST", "/api/recording/pause", "recording", "pause", "Pause recording.", {}, {}, {},
         recording("Recording paused", "Not recording or already paused")},
        {"POST", "/api/recording/resume", "recording", "resume", "Resume recording.", {}, {}, {},
         recording("Recording resumed", "Not paused")},
        {"GET", "/api/recording/status", "recording", "status", "Get current recording status.", {}, {}, {},
         {{"200", ok("Current recording status", "RecordingStatusResponse")}}},
        {"GET", "/api/sessions", "sessions", "sessions_list", "List all sessions.", {}, {}, {},
         {{"200", ok("Session list", "SessionListResponse")}}},
        {"GET", "/api/sessions/{id}", "sessions", "sessions_get", "Get session details.", {}, {kSessionId}, {},
         {{"200", ok("Session details", "SessionResponse")}, {"404", error("Not found")}}},
        {"PUT", "/api/sessions/{id}", "sessions", "update", "Rename a session.", {}, {kSessionId},
         "UpdateSessionRequest", {{"200", ok("Session updated", "SessionResponse")}, {"404", error("Not found")}}},
        {"DELETE", "/api/sessions/{id}", "sessions", "delete", "Delete a session (cascades to segments and summaries).",
         {}, {kSessionId}, {},
         {{"200", ok("Session deleted", "StatusMessageResponse")}, {"404", error("Not found")}}},
        {"GET", "/api/sessions/{id}/transcript", "sessions", "get_transcript", "Get transcript segments (JSON).", {},
         {kSessionId}, {}, {{"200", ok("Transcript segments", "TranscriptResponse")}}},
        {"GET", "/api/sessions/{id}/transcript/text", "sessions", "get_transcript_text",
         "Get transcript as plain text for AI consumption.",
         R"(Format: `Speaker A [0:01]: Hello\nSpeaker B [0:05]: Hi there`)", {kSessionId}, {},
         {{"200", ok("Plain text transcript", "TranscriptTextResponse")}}},
        {"GET", "/api/sessions/{id}/context", "sessions", "get_context",
         "Get full context: session + transcript + summaries in one response.", {}, {kSessionId}, {},
         {{"200", ok("Full context", "FullContextResponse")}, {"404", error("Not found")}}},
        {"POST", "/api/sessions/{id}/transcribe", "sessions", "transcribe", "Queue transcription for a session.", {},
         {kSessionId}, {},
         {{"200", ok("Transcription queued", "StatusMessageResponse")},
          {"404", error("Not found")},
          {"409", error("Session busy")}}},
        {"GET", "/api/sessions/{session_id}/summaries", "summaries", "summaries_list", "List summaries for a session.",
         {}, {kSummarySessionId}, {}, {{"200", ok("Summary list", "SummaryListResponse")}}},
        {"GET", "/api/sessions/{session_id}/summaries/{summary_id}", "summaries", "summaries_get",
         "Get a single summary.", {}, {kSummarySessionId, kSummaryId}, {},
         {{"200", ok("Summary details", "SummaryResponse")}, {"404", error("Not found")}}},
        {"POST", "/api/sessions/{session_id}/summarize", "summaries", "summarize",
         "Trigger summary generation for a session.", {}, {kSummarySessionId}, "SummarizeRequest",
         {{"200", ok("Summarization started", "StatusMessageResponse")}, {"404", error("Not found")}}},
        {"GET", "/api/templates", "templates", "templates_list",
         "List summary templates (id, name, slug, description; excludes system_prompt).", {}, {}, {},
         {{"200", ok("Template list", "TemplateListResponse")}}},
    };
    return specs;
}

Operation build_operation(const OperationSpec& spec) {
    Operation op;
    op.tags.emplace_back(spec.tag);
    op.summary = spec.summary;
    // Left unset when the row has none, so an absent description stays distinct from an empty one.
    if (spec.description) op.description = std::string(*spec.description);
    op.operation_id = spec.operation_id;
    op.parameters = spec.parameters;
    if (spec.request_body) op.request_body = std::string(*spec.request_body);
    // Inserted in row order, which is why the rows list their statuses ascending.
    for (const auto& [status, response] : spec.responses) op.responses.insert(std::string(status), response);
    op.bearer = spec.bearer;
    return op;
}

// The records an operation names: its body first, then each response's, each followed by what it nests.
void collect_schemas(const OperationSpec& spec, SchemaPairs& out) {
    // A name given in a row must be one that append_record knows. The same name can come up often:
    // ErrorResponse is asked for by each row with an error answer.
    if (spec.request_body) append_record(out, *spec.request_body);
    for (const auto& [status, response] : spec.responses) append_record(out, response.schema_name);
}

std::string bearer_description() {
    // The prefix comes from the token code's own constant, so this hint follows a change of the
    // token format.
    return "Bearer token from Settings. Include as: Authorization: Bearer " + std::string(db::kApiTokenPrefix) + "...";
}

}  // namespace

Document build_document() {
    Document doc;
    doc.title = "Quorvane API";
    doc.description = "Local HTTP API for Quorvane \u2014 meeting transcription and summarization. Runs on localhost only.";
    // The same constant that /api/info reports, so the two cannot disagree.
    doc.version = kApiVersion;

    for (const auto& spec : operation_specs()) {
        // Each row starts with an item holding just its own method; the method text must be one
        // that slot has a place for.
        PathItem item;
        *item.slot(spec.method) = build_operation(spec);
        // For /api/sessions/{id} the GET row inserts the path, then the PUT and DELETE rows merge
        // into it. A plain insert for each would not combine the three methods.
        if (auto* present = doc.paths.find(spec.path))
            present->merge(std::move(item));
        else
            doc.paths.insert(std::string(spec.path), std::move(item));
    }

    // The reference points into doc, so the schemas and the security scheme added through it below
    // are part of the returned document.
    Components& components = doc.components.emplace();
    for (const auto& record : record_schemas()) {
        SchemaPairs nested;
        // Nested records go in ahead of the record that refers to them.
        record.nested(nested);
        for (auto& [name, schema] : nested) components.schemas.insert(std::move(name), std::move(schema));
        components.schemas.insert(std::string(record.name), record.schema());
    }

    // These names have to match the tag texts in the table's rows, since that is how OpenAPI links
    // an operation to its tag's description.
    doc.tags = {{"info", "API information"},
                {"recording", "Recording control"},
                {"sessions", "Session management"},
                {"summaries", "Summary management"},
                {"templates", "Summary templates"}};

    // The second pass starts from the operations, so the schemas they name are added along with
    // what those nest. Everything is gathered first and then moved into the components.
    SchemaPairs collected;
    for (const auto& spec : operation_specs()) collect_schemas(spec, collected);
    for (auto& [name, schema] : collected) components.schemas.insert(std::move(name), std::move(schema));

    // OpenAPI security requirements refer to a scheme by this key, so a new key here also needs
    // changing wherever those requirements are written.
    components.security_schemes.insert("bearer", SecurityScheme{"bearer", "token", bearer_description()});
    return doc;
}

}  // namespace quorvane::api::openapi
