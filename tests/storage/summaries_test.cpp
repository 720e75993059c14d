/*
 * Checks the built-in templates and the stored summaries on a real database: seeding, seeding
 * again after changes, reading rows back and the text of errors. Where a test needs a state the db
 * functions do not offer, such as an edited built-in or a fixed time, it writes it with raw SQL
 * and then reads it back. Tests that look up a built-in must seed first, and a summary needs an
 * existing session.
 */
#include "db/summaries.hpp"
#include "db/templates.hpp"

#include "storage_fixture.hpp"

using namespace quorvane;
using namespace quorvane::test;

TEST_F(StorageTest, TemplateSeedWritesTheFourBuiltIns) {
    ASSERT_TRUE(db::seed_default_templates(db));
    auto templates = db::list_templates(db);
    ASSERT_TRUE(templates) << templates.error();
    ASSERT_EQ(templates->size(), 4u);
    // Sizes in bytes, in sort order and with the placeholder at the end included. The comparison
    // is exact, so a prompt whose length changes needs its number changed here.
    const std::size_t lengths[] = {343, 361, 337, 286};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& t = templates->at(i);
        EXPECT_EQ(t.sort_order, static_cast<std::int32_t>(i));
        EXPECT_TRUE(t.is_default);
        EXPECT_EQ(t.system_prompt.size(), lengths[i]) << t.name;
        EXPECT_TRUE(t.system_prompt.ends_with("\n\n{transcript}")) << t.name;
    }
    EXPECT_EQ(templates->at(3).name, "General");
    const auto general_json = json_text(templates->at(3).to_json());
    EXPECT_TRUE(general_json.starts_with(
        std::format(R"({{"id":{},"name":"General","slug":"general","description":"General-purpose meeting summary",)"
                    R"("system_prompt":"You summarize meetings concisely.)",
                    templates->at(3).id)))
        << general_json;
    EXPECT_TRUE(general_json.ends_with(R"(\n\n{transcript}","is_default":true,"sort_order":3})"));

    // Reads the table afresh on each call. Equal lists before and after the second seeding show
    // that it adds no rows and keeps the ids that stored summaries refer to.
    const auto ids = [&] {
        std::vector<std::int64_t> out;
        for (const auto& t : db::list_templates(db).value()) out.push_back(t.id);
        return out;
    };
    const auto before = ids();
    ASSERT_TRUE(db::seed_default_templates(db));
    EXPECT_EQ(ids(), before);
    EXPECT_EQ(db::query_max_template_sort_order(db).value(), 3);
    EXPECT_EQ(db::query_template_id_by_slug(db, "general").value(), before[3]);
    // A slug that matches nothing is an error, not an empty value, so callers must handle it as a
    // failure.
    EXPECT_EQ(db::query_template_id_by_slug(db, "nope").error(), "Query returned no rows");
    EXPECT_EQ(db::query_template_name_and_prompt(db, before[0])->first, "Action Items");
}

TEST_F(StorageTest, TemplateSeedRestoresEditedAndDeletedBuiltIns) {
    // With nothing seeded yet the maximum is 0, which is also what a table with a single row of
    // order 0 would give.
    EXPECT_EQ(db::query_max_template_sort_order(db).value(), 0);
    ASSERT_TRUE(db::seed_default_templates(db));
    exec("INSERT INTO summary_templates (name, slug, system_prompt, sort_order) VALUES ('Mine', 'mine', 'p', 4)");
    exec("UPDATE summary_templates SET system_prompt = 'edited', updated_at = '2000-01-01 00:00:00' WHERE slug = 'prospecting'");
    exec("DELETE FROM summary_templates WHERE slug = 'general'");
    // Takes over the slug of the deleted built-in. Seeding goes by the slug, so this row becomes
    // "General" with is_default 1 and sort order 3 while its id stays the same.
    exec("INSERT INTO summary_templates (name, slug, system_prompt, sort_order) VALUES ('Impostor', 'general', 'x', 5)");
    const auto impostor = db.last_insert_rowid();

    ASSERT_TRUE(db::seed_default_templates(db));
    auto restored = db.query_row("SELECT system_prompt, updated_at FROM summary_templates WHERE slug = 'prospecting'",
                                 [](const db::Row& r) { return r.get_all<std::string, std::string>(); });
    EXPECT_EQ(std::get<0>(restored.value()), db::kBuiltInTemplates[1].system_prompt);
    // The old fixed time makes the change visible: repairing a prompt must also move updated_at.
    EXPECT_NE(std::get<1>(restored.value()), "2000-01-01 00:00:00");
    auto general = db.query_row("SELECT id, name, is_default, sort_order FROM summary_templates WHERE slug = 'general'",
                                [](const db::Row& r) { return r.get_all<std::int64_t, std::string, std::int64_t, std::int64_t>(); });
    EXPECT_EQ(general.value(), std::make_tuple(impostor, std::string("General"), std::int64_t{1}, std::int64_t{3}));
    EXPECT_EQ(value<std::string>("SELECT system_prompt FROM summary_templates WHERE slug = 'mine'"), "p");
    // The four built-ins and "Mine"; the row with the reused slug counts as one of the four.
    EXPECT_EQ(db::list_templates(db)->size(), 5u);
}

TEST_F(StorageTest, TemplateRowsThatFailToRead) {
    // 4294967296 is 2 to the power of 32. Cut to 32 bits it would be 0 and read as false.
    exec("INSERT INTO summary_templates (name, slug, system_prompt, is_default, sort_order) VALUES ('A', 'a', 'p', 4294967296, -1)");
    auto read = db::list_templates(db).value();
    EXPECT_TRUE(read.at(0).is_default);  // read as 64 bits
    EXPECT_EQ(read.at(0).sort_order, -1);
    // One more than a signed 32-bit integer can hold. The whole listing fails with an error
    // instead of returning a wrapped number.
    exec("UPDATE summary_templates SET sort_order = 2147483648");
    EXPECT_EQ(db::list_templates(db).error(), "Integer 2147483648 out of range at index 6");
}

TEST_F(StorageTest, SummariesInsertListAndCount) {
    const auto session = add_session();
    ASSERT_TRUE(db::seed_default_templates(db));
    const auto general = db::query_template_id_by_slug(db, "general").value();
    // An unknown session looks like one without summaries: false and an empty list, not an error.
    EXPECT_FALSE(db::has_summaries(db, session).value());
    EXPECT_FALSE(db::has_summaries(db, 999).value());
    EXPECT_TRUE(db::list_summaries(db, 999).value().empty());

    auto bare = db::insert_summary(db, session, std::nullopt, "General", "# Notes", std::nullopt, std::nullopt);
    ASSERT_TRUE(bare) << bare.error().text();
    auto full = db::insert_summary(db, session, general, "General", "## Summary", std::string("Qwen3 4B (Default)"), 1234);
    ASSERT_TRUE(full);
    // Both inserts can fall within the same second, so fixed times five seconds apart make the
    // order certain.
    exec("UPDATE summaries SET created_at = '2026-01-01 10:00:00' WHERE id = ?1", *bare);
    exec("UPDATE summaries SET created_at = '2026-01-01 10:00:05' WHERE id = ?1", *full);

    EXPECT_TRUE(db::has_summaries(db, session).value());
    auto list = db::list_summaries(db, session).value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, *full);  // newest first
    // The delimiter j is needed because the model name ends in a parenthesis followed by a quote,
    // which would close a plain raw string. Doubled braces stand for one brace in std::format.
    EXPECT_EQ(json_text(list[0].to_json()),
              std::format(R"({{"id":{},"session_id":{},"template_id":{},"template_name":"General","content":"## Summary",)"
                          R"j("model_used":"Qwen3 4B (Default)","generation_duration_ms":1234,"created_at":"2026-01-01 10:00:05"}})j",
                          *full, session, general));
    EXPECT_EQ(json_text(list[1].to_json()),
              std::format(R"({{"id":{},"session_id":{},"template_id":null,"template_name":"General","content":"# Notes",)"
                          R"("model_used":null,"generation_duration_ms":null,"created_at":"2026-01-01 10:00:00"}})",
                          *bare, session));

    auto orphan = db::insert_summary(db, 999, std::nullopt, "General", "x", std::nullopt, std::nullopt);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text(), "Database error: FOREIGN KEY constraint failed");
    // An unknown template is refused like an unknown session, and the count below shows that
    // neither failed insert left a row.
    EXPECT_FALSE(db::insert_summary(db, session, 999, "General", "x", std::nullopt, std::nullopt));
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM summaries"), 2);
}
