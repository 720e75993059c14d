#pragma once
// Summary templates: the four built-in ones, their seeding, the template list
// and the lookups the summary routines run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.hpp"
#include "json.hpp"

namespace quorvane::db {

// The placeholder a system prompt holds for the transcript.
inline constexpr std::string_view kTranscriptPlaceholder = "{transcript}";

struct SummaryTemplate {
    std::int64_t id = 0;
    std::string name;
    std::string slug;
    std::optional<std::string> description;
    std::string system_prompt;
    bool is_default = false;
    std::int32_t sort_order = 0;

    Json to_json() const;
    bool operator==(const SummaryTemplate&) const = default;
};

// Columns: id, name, slug, description, system_prompt, is_default, sort_order.
TextResult<SummaryTemplate> row_to_template(const Row& row);

struct BuiltInTemplate {
    std::string_view name;
    std::string_view slug;
    std::string_view description;
    std::string_view system_prompt;
    std::int32_t sort_order;
};

// The built-in templates, in sort order.
extern const BuiltInTemplate kBuiltInTemplates[4];

// Writes the built-in templates by slug: a missing one is inserted, an existing
// row with a built-in slug gets the built-in texts back (keeping its id).
Status seed_default_templates(Database& db);

// Every template by sort order, then id (SQLite layer texts).
TextResult<std::vector<SummaryTemplate>> list_templates(Database& db);

// A template without its prompt: what clients of the local API may choose from.
struct TemplateOverview {
    std::int64_t id = 0;
    std::string name;
    std::string slug;
    std::optional<std::string> description;
    bool is_default = false;
    std::int32_t sort_order = 0;
    bool operator==(const TemplateOverview&) const = default;
};

// Every template that reads cleanly, by sort order, then id; a row that does
// not read is left out and a failing step ends the list. Only a statement that
// cannot be prepared fails (SQLite's own text).
TextResult<std::vector<TemplateOverview>> list_template_overviews(Database& db);

// One-row lookups: SQLite layer texts; no row is "Query returned no rows".
TextResult<std::int32_t> query_max_template_sort_order(Database& db);
// (name, system prompt)
TextResult<std::pair<std::string, std::string>> query_template_name_and_prompt(Database& db, std::int64_t id);
TextResult<std::int64_t> query_template_id_by_slug(Database& db, std::string_view slug);

// A user template (not built in); the new row's id. A taken slug fails with
// SQLite's UNIQUE constraint text.
TextResult<std::int64_t> insert_user_template(Database& db, std::string_view name, std::string_view slug,
                                              const std::optional<std::string>& description,
                                              std::string_view system_prompt, std::int32_t sort_order);
// Name, description and prompt of any template; slug, kind and order stay.
TextResult<void> update_template(Database& db, std::int64_t id, std::string_view name,
                                 const std::optional<std::string>& description, std::string_view system_prompt);
// Deletes a template the user added; the number of rows removed (0 for a
// built-in template or an unknown id).
TextResult<int> delete_user_template(Database& db, std::int64_t id);

}  // namespace quorvane::db
