/*
 * Checks the model catalogue in the database: what seeding writes, what it keeps or restores on a
 * later start, how a model is selected per type, and how unreadable rows surface as errors. The
 * catalogue tests seed first, change rows through the db functions or raw SQL, and read the
 * outcome back. The restart test reopens one directory, so state passes from one connection to the
 * next. The metadata test needs no database, as the accessors run on a bare record.
 */
#include "db/models.hpp"

#include "storage_fixture.hpp"

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Keeps the order of the query, so a comparison also checks how the list is sorted.
std::vector<std::string> names(const std::vector<db::ModelRecord>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.display_name);
    return out;
}

db::ModelRecord with_metadata(std::optional<std::string> metadata) {
    db::ModelRecord m;
    m.metadata = std::move(metadata);
    return m;
}

}  // namespace

TEST_F(StorageTest, CatalogueSeedOnANewDatabase) {
    ASSERT_TRUE(db::seed_model_registry(db));
    auto all = db::list_all_models(db);
    ASSERT_TRUE(all) << all.error().text();
    // Summarization models come before transcription models, and display names are alphabetical
    // within a type, so a new catalogue entry must be added here at its sorted place.
    EXPECT_EQ(names(*all), (std::vector<std::string>{"Llama 3.2 3B (Lite)", "Phi-4 Mini (Long Context)",
                                                     "Qwen3 4B (Default)", "Qwen3 8B (Quality)",
                                                     "Large v3 Turbo (Multilingual)", "Medium (English)",
                                                     "Small (English)", "Tiny (English)"}));
    for (const auto& m : *all) {
        EXPECT_EQ(m.status, "available");
        EXPECT_FALSE(m.is_selected);
        EXPECT_EQ(m.file_path, std::nullopt);
        EXPECT_EQ(m.sha256_hash, std::nullopt);
    }
    for (auto type : {db::kTranscriptionType, db::kSummarizationType}) {
        EXPECT_FALSE(db::has_ready_model(db, type).value());
        EXPECT_EQ(db::get_selected_model(db, type).value(), std::nullopt);
        EXPECT_EQ(db::list_models_of_type(db, type)->size(), 4u);
    }

    auto small = db::get_model_by_id(db, "whisper-small-en").value().value();
    EXPECT_EQ(json_text(small.to_json()),
              R"j({"id":"whisper-small-en","model_type":"transcription","display_name":"Small (English)",)j"
              R"("file_path":null,"file_size_bytes":466000000,)"
              R"("download_url":"https://models.quorvane.app/ggml-small.en.bin","sha256_hash":null,)"
              R"("status":"available","is_selected":false,)"
              R"("metadata":"{\"tier\":\"standard\",\"language\":\"en\",)"
              "\\\"description\\\":\\\"Recommended \u2014 good balance of speed and accuracy\\\"}\"}");
    // The metadata above has neither key, so both accessors give their defaults; the Phi entry
    // below carries its own values.
    EXPECT_EQ(small.context_size(), 4096u);
    EXPECT_EQ(small.max_tokens(), 1024u);
    auto phi = db::get_model_by_id(db, "phi-4-mini-q4").value().value();
    EXPECT_EQ(phi.context_size(), 32768u);
    EXPECT_EQ(phi.max_tokens(), 2048u);
    // Above 2147483647, so the size must be held in 64 bits.
    EXPECT_EQ(phi.file_size_bytes, 2500000000);
    EXPECT_EQ(db::get_model_by_id(db, "nope").value(), std::nullopt);
    EXPECT_TRUE(db::list_models_of_type(db, "other").value().empty());
}

TEST(CatalogueSeed, SurvivesRestartsKeepingDownloadsAndSelection) {
    TempDir tmp;
    {
        auto db = open_migrated(tmp.path());
        ASSERT_TRUE(db::seed_model_registry(db));
        // Mixes columns that seeding must keep (status, file_path, file_size_bytes) with columns
        // it must restore from the catalogue (display_name, metadata, sha256_hash).
        ASSERT_TRUE(db.execute(
            "UPDATE models SET status = 'ready', file_path = 'llm/Qwen3-4B-Q4_K_M.gguf', display_name = 'Mine', "
            "metadata = '{}', file_size_bytes = 42, sha256_hash = 'abc' WHERE id = 'qwen3-4b-q4'"));
        ASSERT_TRUE(db::set_selected_model(db, "qwen3-4b-q4", "summarization"));
        ASSERT_TRUE(db.execute("INSERT INTO models (id, model_type, display_name, download_url) "
                               "VALUES ('custom', 'transcription', 'Custom', 'https://example.invalid/c.bin')"));
    }
    // The second pass shows that seeding an already refreshed table changes nothing further.
    for (int start = 0; start < 2; ++start) {
        auto db = open_migrated(tmp.path());
        ASSERT_TRUE(db::seed_model_registry(db));
        auto selected = db::get_selected_model(db, "summarization").value();
        ASSERT_TRUE(selected);
        EXPECT_EQ(selected->id, "qwen3-4b-q4");
        EXPECT_EQ(selected->status, "ready");
        EXPECT_EQ(selected->file_path, "llm/Qwen3-4B-Q4_K_M.gguf");
        EXPECT_EQ(selected->display_name, "Qwen3 4B (Default)");
        // The stored '{}' would have given the default 4096, so 8192 proves that the metadata was
        // restored.
        EXPECT_EQ(selected->context_size(), 8192u);
        EXPECT_EQ(selected->file_size_bytes, 42);
        EXPECT_EQ(selected->sha256_hash, std::nullopt);
        EXPECT_TRUE(db::has_ready_model(db, "summarization").value());
        EXPECT_FALSE(db::has_ready_model(db, "transcription").value());
        // Eight catalogue rows plus the custom one, which seeding does not remove.
        EXPECT_EQ(db::list_all_models(db)->size(), 9u);
    }
}

TEST_F(StorageTest, SelectionIsOnePerType) {
    ASSERT_TRUE(db::seed_model_registry(db));
    ASSERT_TRUE(db::set_selected_model(db, "whisper-tiny-en", "transcription"));
    ASSERT_TRUE(db::set_selected_model(db, "llama-3.2-3b-q4", "summarization"));
    ASSERT_TRUE(db::set_selected_model(db, "whisper-small-en", "transcription"));
    // Three selections leave two flags, because the second transcription choice clears the first
    // and does not touch the summarization one.
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM models WHERE is_selected = 1"), 2);
    EXPECT_EQ(db::get_selected_model(db, "transcription").value()->id, "whisper-small-en");

    // An unknown id is not an error: the call succeeds and leaves its type with no selection.
    ASSERT_TRUE(db::set_selected_model(db, "no-such-model", "transcription"));
    EXPECT_EQ(db::get_selected_model(db, "transcription").value(), std::nullopt);
    EXPECT_EQ(db::get_selected_model(db, "summarization").value()->id, "llama-3.2-3b-q4");
}

TEST_F(StorageTest, CatalogueRowsThatFailToRead) {
    ASSERT_TRUE(db::seed_model_registry(db));
    exec("UPDATE models SET is_selected = 2 WHERE id = 'whisper-tiny-en'");
    EXPECT_TRUE(db::get_model_by_id(db, "whisper-tiny-en").value()->is_selected);
    // This is 2 to the power 32, which does not fit in 32 bits; the read reports it instead of
    // wrapping to 0 and returning false.
    exec("UPDATE models SET is_selected = 4294967296 WHERE id = 'whisper-tiny-en'");
    EXPECT_EQ(db::get_model_by_id(db, "whisper-tiny-en").error().text(),
              "Database error: Integer 4294967296 out of range at index 8");
    // Makes the row readable again, so the failure below can come only from download_url.
    exec("UPDATE models SET is_selected = 0 WHERE id = 'whisper-tiny-en'");

    exec("UPDATE models SET download_url = NULL WHERE id = 'qwen3-8b-q4'");
    // One unreadable row fails the whole list, but a list filtered to the other type does not
    // reach that row.
    EXPECT_EQ(db::list_all_models(db).error().text(), "Database error: Invalid column type Null at index: 5, name: download_url");
    EXPECT_FALSE(db::list_models_of_type(db, "summarization"));
    EXPECT_TRUE(db::list_models_of_type(db, "transcription"));
}

TEST(ModelMetadata, AccessorsFallBackToTheirDefaults) {
    struct Case {
        std::optional<std::string> metadata;
        std::uint32_t max_tokens;
    };
    // Only a plain non-negative integer inside a complete JSON object counts; otherwise the
    // default 1024 applies. An accepted number is cut to its low 32 bits: 4294969344 - 4294967296
    // = 2048, and the largest 64-bit value gives 4294967295. One more no longer fits 64 bits and
    // falls back to 1024.
    const Case cases[] = {
        {R"({"max_tokens":2048})", 2048},
        {R"(  {"max_tokens": 2048}  )", 2048},
        {R"({"max_tokens":0})", 0},
        {R"({"max_tokens":"2048"})", 1024},
        {R"({"max_tokens":2048.0})", 1024},
        {R"({"max_tokens":2e3})", 1024},
        {R"({"max_tokens":-5})", 1024},
        {R"({"max_tokens":-0})", 1024},
        {R"({"max_tokens":null})", 1024},
        {R"({"max_tokens":true})", 1024},
        {R"({"max_tokens":4294967296})", 0},
        {R"({"max_tokens":4294969344})", 2048},
        {R"({"max_tokens":18446744073709551615})", 4294967295u},
        {R"({"max_tokens":18446744073709551616})", 1024},
        {R"({"other":1})", 1024},
        {R"([2048])", 1024},
        {R"(2048)", 1024},
        {R"({"max_tokens":2048} x)", 1024},
        {R"({"max_tokens":2048)", 1024},
        {"not json", 1024},
        {"", 1024},
        {std::nullopt, 1024},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_metadata(c.metadata).max_tokens(), c.max_tokens) << c.metadata.value_or("<absent>");
    }
    EXPECT_EQ(with_metadata(R"({"context_size":16384})").context_size(), 16384u);
    EXPECT_EQ(with_metadata(R"({"context_size":"big"})").context_size(), 4096u);
    EXPECT_EQ(with_metadata(std::nullopt).context_size(), 4096u);
}
