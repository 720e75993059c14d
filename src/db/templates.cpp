/*
 * Holds the built-in summary templates and runs the queries on the summary_templates table.
 * Seeding writes the built-in texts keyed by slug and marks their rows with is_default = 1; user
 * templates are inserted with 0, and that flag alone decides what delete_user_template may remove.
 * Listings come in two forms: full templates, which fail as a whole, and overviews without the
 * prompt, which skip unreadable rows.
 */
#include "db/templates.hpp"

namespace quorvane::db {

namespace {

// Like the other three prompts, this one ends with the text of kTranscriptPlaceholder written out
// by hand. Changing the constant means changing all four prompts as well.
constexpr std::string_view kActionItemsPrompt =
    "You extract action items from meeting transcripts. Output ONLY a markdown checklist. Each item should be one "
    "line in this format: - [ ] Action description (@owner, deadline)\n"
    "Omit owner or deadline if not mentioned. Do not add commentary, notes, or follow-up questions. If there are no "
    "action items, output: No action items found.\n"
    "\n"
    "{transcript}";

// The three sectioned prompts share one pattern: a fixed list of headers, one to three bullets
// each, and leave to omit a section with nothing to say. That leave keeps short meetings from
// producing filler.
constexpr std::string_view kProspectingPrompt =
    "You summarize sales and prospecting meetings. Output ONLY the following sections using markdown headers. Keep "
    "each section to 1-3 bullet points. Omit any section that has no relevant information.\n"
    "\n"
    "## Attendees\n"
    "## Situation & Pain Points\n"
    "## Requirements\n"
    "## Budget & Timeline\n"
    "## Next Steps\n"
    "## Sentiment\n"
    "\n"
    "Do not add commentary or follow-up questions.\n"
    "\n"
    "{transcript}";

constexpr std::string_view kProjectDiscussionPrompt =
    "You summarize project and technical meetings. Output ONLY the following sections using markdown headers. Keep "
    "each section to 1-3 bullet points. Omit any section that has no relevant information.\n"
    "\n"
    "## Decisions\n"
    "## Technical Discussion\n"
    "## Open Questions\n"
    "## Action Items\n"
    "## Risks\n"
    "\n"
    "Do not add commentary or follow-up questions.\n"
    "\n"
    "{transcript}";

constexpr std::string_view kGeneralPrompt =
    "You summarize meetings concisely. Output ONLY the following sections using markdown headers. Keep each section "
    "to 1-3 bullet points. Omit any section that has no relevant information.\n"
    "\n"
    "## Summary\n"
    "## Key Points\n"
    "## Action Items\n"
    "\n"
    "Do not add commentary or follow-up questions.\n"
    "\n"
    "{transcript}";

}  // namespace

// The entries are filled by position: name, slug, description, prompt, sort order. The slug
// identifies the stored row, so changing one here makes the next seeding insert a new row, while
// the old row remains, still flagged as built in and therefore out of delete_user_template's
// reach.
const BuiltInTemplate kBuiltInTemplates[4] = {
    {"Action Items", "action_items", "Extract action items with owners and deadlines", kActionItemsPrompt, 0},
    {"Prospecting", "prospecting", "Summarize a sales or prospecting meeting", kProspectingPrompt, 1},
    {"Project Discussion", "project_discussion", "Summarize a project or technical meeting", kProjectDiscussionPrompt,
     2},
    {"General", "general", "General-purpose meeting summary", kGeneralPrompt, 3},
};

Json SummaryTemplate::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["slug"] = slug;
    j["description"] = json_opt(description);
    j["system_prompt"] = system_prompt;
    j["is_default"] = is_default;
    j["sort_order"] = sort_order;
    return j;
}

// Reads by position, so the SELECT in list_templates has to keep this column order. is_default is
// read as an integer and ends in a bool field.
TextResult<SummaryTemplate> row_to_template(const Row& row) {
    return row.read_as<SummaryTemplate, std::int64_t, std::string, std::string, std::optional<std::string>,
                       std::string, std::int64_t, std::int32_t>();
}

// Running this again is harmless to ids but not to edits: a changed name, description or prompt of
// a built-in template is overwritten. A row the user created under a built-in slug is taken over
// too, as is_default is set to 1. The upsert depends on a unique constraint on slug.
Status seed_default_templates(Database& db) {
    for (const auto& t : kBuiltInTemplates) {
        auto r = db.execute(
            "INSERT INTO summary_templates (name, slug, description, system_prompt, is_default, sort_order) "
            "VALUES (?1, ?2, ?3, ?4, 1, ?5) ON CONFLICT(slug) DO UPDATE SET name = ?1, description = ?3, "
            "system_prompt = ?4, is_default = 1, sort_order = ?5, updated_at = CURRENT_TIMESTAMP",
            t.name, t.slug, t.description, t.system_prompt, t.sort_order);
        // The first failure ends the loop. Templates already written stay written unless the
        // caller has opened a transaction.
        if (!r) return to_status(std::move(r));
    }
    return {};
}

// Sorting by id after sort_order gives templates with equal sort_order a fixed sequence, the older
// id first.
TextResult<std::vector<SummaryTemplate>> list_templates(Database& db) {
    return db.query(
        "SELECT id, name, slug, description, system_prompt, is_default, sort_order FROM summary_templates "
        "ORDER BY sort_order, id",
        row_to_template);
}

TextResult<std::vector<TemplateOverview>> list_template_overviews(Database& db) {
    // The statement is prepared separately from reading its rows, so that a failure to prepare is
    // reported while trouble with single rows is left to collect_readable.
    auto stmt = db.prepare(
        "SELECT id, name, slug, description, is_default, sort_order FROM summary_templates ORDER BY sort_order, id");
    if (!stmt) return fail_text(std::move(stmt.error()));
    return Database::collect_readable(*stmt, [](const Row& row) {
        // Six types for six columns: system_prompt is absent from this SELECT, so row_to_template
        // cannot be reused here.
        return row.read_as<TemplateOverview, std::int64_t, std::string, std::string, std::optional<std::string>,
                           std::int64_t, std::int32_t>();
    });
}

TextResult<std::int32_t> query_max_template_sort_order(Database& db) {
    // MAX over an empty table is NULL, which could not be read as an integer; COALESCE turns it
    // into 0. An empty table and one whose highest sort_order is 0 therefore look the same to the
    // caller.
    return db.query_value<std::int32_t>("SELECT COALESCE(MAX(sort_order), 0) FROM summary_templates");
}

TextResult<std::pair<std::string, std::string>> query_template_name_and_prompt(Database& db, std::int64_t id) {
    return db.query_row(
        "SELECT name, system_prompt FROM summary_templates WHERE id = ?1",
        [](const Row& row) { return row.read_as<std::pair<std::string, std::string>, std::string, std::string>(); },
        id);
}

TextResult<std::int64_t> query_template_id_by_slug(Database& db, std::string_view slug) {
    return db.query_value<std::int64_t>("SELECT id FROM summary_templates WHERE slug = ?1", slug);
}

// The literal 0 for is_default marks the row as the user's own, which makes it deletable later.
// The slug and sort_order are stored as given, so the caller must have chosen them beforehand.
TextResult<std::int64_t> insert_user_template(Database& db, std::string_view name, std::string_view slug,
                                              const std::optional<std::string>& description,
                                              std::string_view system_prompt, std::int32_t sort_order) {
    auto r = db.execute(
        "INSERT INTO summary_templates (name, slug, description, system_prompt, is_default, sort_order) "
        "VALUES (?1, ?2, ?3, ?4, 0, ?5)",
        name, slug, description, system_prompt, sort_order);
    if (!r) return fail_text(std::move(r.error()));
    // Valid only directly after the successful insert, because the connection remembers just its
    // latest rowid.
    return db.last_insert_rowid();
}

// Succeeds even when no row has this id, since the number of changed rows is not passed on.
// Built-in templates can be edited as well, but their texts last only until seed_default_templates
// runs again.
TextResult<void> update_template(Database& db, std::int64_t id, std::string_view name,
                                 const std::optional<std::string>& description, std::string_view system_prompt) {
    auto r = db.execute(
        "UPDATE summary_templates SET name = ?1, description = ?2, system_prompt = ?3, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?4",
        name, description, system_prompt, id);
    if (!r) return fail_text(std::move(r.error()));
    return {};
}

TextResult<int> delete_user_template(Database& db, std::int64_t id) {
    // The is_default condition sits in the statement itself, so no separate lookup is needed to
    // protect built-in rows. A result of 0 does not tell a built-in template from an unknown id.
    return db.execute("DELETE FROM summary_templates WHERE id = ?1 AND is_default = 0", id);
}

}  // namespace quorvane::db
