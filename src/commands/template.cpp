// The template commands: list, create, edit, delete and reset summary templates.
#include <unicode/ucasemap.h>

#include <memory>

#include "app/app_state.hpp"
#include "commands/registry.hpp"
#include "db/templates.hpp"

namespace quorvane::commands {
namespace {

// Serves the template commands, each under one hold of the database lock. Creating does the most:
// it derives a slug from the name, places the new template after the highest sort order and
// returns the new row as JSON. The other commands pass their arguments to db:: and turn failures
// into text.
constexpr std::string_view kDefaultTemplateText = "Cannot delete a default template. Use reset instead.";

// The name lower-cased by the full Unicode mapping of whole strings (so "İ"
// becomes two characters and a final sigma is handled), with each blank
// turned into "_". Nothing else changes.
TextResult<std::string> template_slug(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    // The unique_ptr closes the case map on every return path, the error ones included.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) return fail_text(std::string("Could not lower-case the name: ") + u_errorName(status));
    const auto length = static_cast<int32_t>(name.size());
    // Lower-casing can lengthen the text: "İ" takes two bytes and its lower-case form three. Three
    // times the size plus four gives that name ten bytes of room.
    std::string slug(name.size() * 3 + 4, '\0');
    auto written = ucasemap_utf8ToLower(map.get(), slug.data(), static_cast<int32_t>(slug.size()), name.data(),
                                        length, &status);
    // On overflow ICU returns the length it needs, so the second call gets a buffer of just that
    // size. The status must be reset first, because ICU functions do nothing when handed a failure
    // status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        slug.assign(static_cast<std::size_t>(written), '\0');
        written = ucasemap_utf8ToLower(map.get(), slug.data(), written, name.data(), length, &status);
    }
    if (U_FAILURE(status)) return fail_text(std::string("Could not lower-case the name: ") + u_errorName(status));
    slug.resize(static_cast<std::size_t>(written));
    // Going byte by byte is sound in UTF-8, where no multi-byte character contains the blank's
    // byte. "Weekly Sync" becomes "weekly_sync"; tabs and other white space stay.
    for (char& c : slug)
        if (c == ' ') c = '_';
    return slug;
}

TextResult<Json> get_templates(AppState& state) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    return db::list_templates(**db).transform(
        [](const std::vector<db::SummaryTemplate>& templates) { return json_array_of(templates); });
}

TextResult<Json> create_template(AppState& state, std::string name, std::optional<std::string> description,
                                 std::string system_prompt) {
    auto slug = template_slug(name);
    if (!slug) return fail_text(std::move(slug.error()));
    // One hold of the lock: the highest order read and the insert cannot interleave with another command.
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    auto max_order = db::query_max_template_sort_order(**db);
    if (!max_order) return fail_text(std::move(max_order.error()));
    // A highest order of 7 gives the new template 8.
    const std::int32_t sort_order = *max_order + 1;
    auto id = db::insert_user_template(**db, name, *slug, description, system_prompt, sort_order);
    if (!id) return fail_text(std::move(id.error()));
    // The strings are moved only now, after the insert has used them.
    return db::SummaryTemplate{*id, std::move(name), std::move(*slug), std::move(description),
                               std::move(system_prompt), false, sort_order}
        .to_json();
}

TextResult<void> update_template(AppState& state, std::int64_t id, std::string name,
                                 std::optional<std::string> description, std::string system_prompt) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    return db::update_template(**db, id, name, description, system_prompt);
}

TextResult<void> delete_template(AppState& state, std::int64_t id) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    auto removed = db::delete_user_template(**db, id);
    if (!removed) return fail_text(std::move(removed.error()));
    // The delete succeeded but removed no row, which is answered as an attempt on a default
    // template.
    if (*removed == 0) return fail_text(std::string(kDefaultTemplateText));
    return {};
}

TextResult<void> reset_default_templates(AppState& state) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    if (auto r = db::seed_default_templates(**db); !r) return fail_text(r.error().text());
    return {};
}

}  // namespace

void add_template_commands(core::CommandTable& table) {
    table.add("get_templates", get_templates);
    table.add("create_template", {"name", "description", "systemPrompt"}, create_template);
    table.add("update_template", {"id", "name", "description", "systemPrompt"}, update_template);
    table.add("delete_template", {"id"}, delete_template);
    table.add("reset_default_templates", reset_default_templates);
}

}  // namespace quorvane::commands
