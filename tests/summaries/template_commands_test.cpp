// The template and summary-list commands through the real dispatcher on a real database.
#include <gtest/gtest.h>

#include "core/app_fixture.hpp"

using namespace quorvane;

namespace {

// Fixture whose helpers go through the command dispatcher, so what the tests see is the JSON a
// caller would get; rows are read or inserted directly with value() and exec() where a command
// would hide or complicate the state.
class TemplateCommands : public test::AppTest {
protected:
    // A failed call is only recorded here, because ASSERT_TRUE cannot be used in a function that
    // returns a value; the caller then goes on with whatever the reply held.
    Json templates() {
        auto r = call("get_templates");
        EXPECT_TRUE(r.ok) << r.error();
        return r.value;
    }
    // The default nullptr becomes a JSON null, so the description key is present in every request,
    // and a template created without one must come back with null.
    test::CommandReply create(std::string_view name, Json description = nullptr) {
        return call("create_template", {{"name", name}, {"description", description}, {"systemPrompt", "P {transcript}"}});
    }
};

constexpr std::string_view kRefused = "Cannot delete a default template. Use reset instead.";
// SQLite's own wording for a broken unique constraint, so the tests expect the database error to
// reach the caller unchanged.
constexpr std::string_view kUnique = "UNIQUE constraint failed: summary_templates.slug";

}  // namespace

// Each space turns into one underscore, with no trimming or merging: two leading, two inner and
// one trailing space give "__weekly__sync_". Lowercasing covers letters beyond ASCII, while the
// name itself is stored as typed.
TEST_F(TemplateCommands, CreateGivesSlugOrderAndKind) {
    struct Case {
        std::string name;
        std::string slug;
    };
    const std::vector<Case> cases = {
        {"Sales Call", "sales_call"},
        {"  Weekly  Sync ", "__weekly__sync_"},
        {"\u00dcber Review", "\u00fcber_review"},
        // The whole-string mapping: a capital dotted I becomes "i" and a combining dot.
        {"\u0130stanbul Q3", "i\u0307stanbul_q3"},
        {"", ""},
    };
    // Four default templates come first, so the first created one is expected at 4 and the fifth
    // at 8.
    std::int32_t order = 4;
    for (const auto& c : cases) {
        auto r = create(c.name);
        ASSERT_TRUE(r.ok) << r.error();
        EXPECT_EQ(r.value["slug"], c.slug) << c.name;
        EXPECT_EQ(r.value["name"], c.name);
        EXPECT_EQ(r.value["sort_order"], order++);
        EXPECT_EQ(r.value["is_default"], false);
        EXPECT_TRUE(r.value["description"].is_null());
        // Compares the reply with the listed row as text, which shows both that the reply matches
        // what was stored and that a new template is listed last.
        EXPECT_EQ(json_text(templates().back()), json_text(r.value));
    }
    const auto list = templates();
    ASSERT_EQ(list.size(), 4 + cases.size());
    EXPECT_EQ(list[0]["name"], "Action Items");
    EXPECT_EQ(list[3]["name"], "General");
}

// Uniqueness rests on the slug, not the name: "SALES CALL" differs from "Sales Call" but both map
// to sales_call, and "General" meets the slug of a default template.
TEST_F(TemplateCommands, TakenSlugFailsAndChangesNothing) {
    ASSERT_TRUE(create("Sales Call", "first").ok);
    for (const auto* name : {"General", "Sales Call", "SALES CALL"}) {
        auto r = create(name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.error(), kUnique);
    }
    // Four defaults plus the one successful create; the description "first" shows that the refused
    // creates did not overwrite the row.
    EXPECT_EQ(templates().size(), 5u);
    EXPECT_EQ(templates().back()["description"], "first");
}

TEST_F(TemplateCommands, UpdateDeleteAndReset) {
    const auto general = value<std::int64_t>("SELECT id FROM summary_templates WHERE slug = 'general'");
    ASSERT_TRUE(call("update_template", {{"id", general}, {"name", "Mine"}, {"systemPrompt", "x"}}).ok);
    EXPECT_EQ(value<std::string>("SELECT name FROM summary_templates WHERE id = ?1", general), "Mine");
    // Renaming leaves the slug alone, so a default template can still be found by it after the
    // user changes its name.
    EXPECT_EQ(value<std::string>("SELECT slug FROM summary_templates WHERE id = ?1", general), "general");
    // An update that matches no row counts as success, unlike the delete of the same id below,
    // which is refused with the default template's text.
    EXPECT_TRUE(call("update_template", {{"id", 999}, {"name", "n"}, {"systemPrompt", "p"}}).ok);

    for (std::int64_t id : {general, std::int64_t{999}}) {
        auto r = call("delete_template", {{"id", id}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error(), kRefused);
    }

    // A user template used for a summary: the summary stays with its name and no template id.
    auto created = create("Retro");
    const auto retro = created.value["id"].get<std::int64_t>();
    const auto session = add_session("Recording 1", "2026-01-01 10:00:00");
    // Inserted directly, so the test needs no model to produce a summary.
    exec("INSERT INTO summaries (session_id, template_id, template_name, content) VALUES (?1, ?2, 'Retro', 'c')",
         session, retro);
    ASSERT_TRUE(call("delete_template", {{"id", retro}}).ok);
    EXPECT_EQ(templates().size(), 4u);
    auto summaries = call("get_summaries", {{"sessionId", session}});
    ASSERT_TRUE(summaries.ok);
    ASSERT_EQ(summaries.value.size(), 1u);
    EXPECT_TRUE(summaries.value[0]["template_id"].is_null());
    EXPECT_EQ(summaries.value[0]["template_name"], "Retro");

    ASSERT_TRUE(create("Keep me").ok);
    // The reset has to undo the rename to "Mine" while keeping the row's id, so that references to
    // it stay valid, and must leave user templates in place.
    ASSERT_TRUE(call("reset_default_templates").ok);
    const auto list = templates();
    EXPECT_EQ(list[3]["name"], "General");
    EXPECT_EQ(list[3]["id"], general);
    EXPECT_EQ(list.back()["name"], "Keep me");
}

TEST_F(TemplateCommands, SummaryListAndDelete) {
    const auto session = add_session("S", "2026-01-01 10:00:00");
    const auto other = add_session("T", "2026-01-01 11:00:00");
    // The value exec returns is used below as the id of the older summary.
    const auto a = exec("INSERT INTO summaries (session_id, template_name, content, created_at) "
                        "VALUES (?1, 'G', 'old', '2026-01-01 10:00:00')", session);
    exec("INSERT INTO summaries (session_id, template_name, content, created_at) "
         "VALUES (?1, 'G', 'new', '2026-01-02 10:00:00')", session);
    exec("INSERT INTO summaries (session_id, template_name, content) VALUES (?1, 'G', 'other')", other);

    auto listed = call("get_summaries", {{"sessionId", session}});
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.value.size(), 2u);
    EXPECT_EQ(listed.value[0]["content"], "new");
    // An unknown session gives an empty array rather than an error.
    EXPECT_EQ(call("get_summaries", {{"sessionId", 12345}}).value, Json::array());

    auto deleted = call("delete_summary", {{"id", a}});
    ASSERT_TRUE(deleted.ok);
    EXPECT_TRUE(deleted.value.is_null());
    // Deleting an id that does not exist succeeds and removes nothing, as the two counts below
    // confirm.
    EXPECT_TRUE(call("delete_summary", {{"id", 12345}}).ok);
    EXPECT_EQ(call("get_summaries", {{"sessionId", session}}).value.size(), 1u);
    EXPECT_EQ(call("get_summaries", {{"sessionId", other}}).value.size(), 1u);
    EXPECT_TRUE(app->events_named("session-changed").empty());
}

// With the lock poisoned, each listed command must answer with the lock's error text instead of
// throwing or hanging. The ids need not exist, since no row is expected to be reached.
TEST_F(TemplateCommands, PoisonedDatabaseLockIsReported) {
    poison_db();
    for (auto [name, args] : std::vector<std::pair<std::string, Json>>{
             {"get_templates", Json::object()},
             {"create_template", {{"name", "n"}, {"systemPrompt", "p"}}},
             {"delete_template", {{"id", 1}}},
             {"reset_default_templates", Json::object()},
             {"get_summaries", {{"sessionId", 1}}},
             {"delete_summary", {{"id", 1}}},
         }) {
        auto r = call(name, args);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.error(), "poisoned lock: another task failed inside") << name;
    }
}
