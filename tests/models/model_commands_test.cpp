// The model catalogue commands through the dispatcher, on a real database,
// downloading from a loopback HTTPS server.
#include <gtest/gtest.h>

#include <future>

#include "core/app_fixture.hpp"
#include "db/models.hpp"
#include "models/interrupted_downloads.hpp"
#include "models/models_test_support.hpp"
#include "support/wait_until.hpp"

using namespace quorvane;
namespace fs = std::filesystem;
using test::ScriptedResponse;

namespace {

// Sends commands through the dispatcher and then checks what they left behind: the row in the
// database, the files under the models folder and the events at the application. The catalogue's
// addresses are rewritten to the local server before each test, so a download command needs no
// other change to stay on this machine.
class ModelCommandsTest : public test::AppTest {
protected:
    // Only these two models have a body to serve; a download of another one gets a 404. The UPDATE
    // cuts the known base off each address and puts the server's in its place, so what follows the
    // base has to match the routes given here.
    void SetUp() override {
        server.route("/ggml-tiny.en.bin", ScriptedResponse::body("tiny model bytes"));
        server.route("/Qwen3-4B-Q4_K_M.gguf", ScriptedResponse::body("qwen bytes"));
        // The catalogue points at the loopback server.
        exec("UPDATE models SET download_url = ?1 || substr(download_url, length(?2) + 1)", server.url(""),
             std::string(db::kModelDownloadBase));
    }

    // The lock is held only until the copy is returned, so a test can call this between commands.
    // The id must exist in the catalogue, because the optional is dereferenced unchecked.
    db::ModelRecord row(const std::string& id) {
        auto db = state->db.lock();
        return *db::get_model_by_id(**db, id).value();
    }

    fs::path models_dir() const { return data / "models"; }

    test::LoopbackHttpServer server;
    // Declared after server, whose certificate file it needs.
    test::TrustLoopbackAuthority trust{server.ca_file()};
};

TEST_F(ModelCommandsTest, ListsInCatalogueOrder) {
    auto all = call("get_models");
    ASSERT_TRUE(all.ok) << all.error();
    std::vector<std::string> names;
    for (const auto& m : all.value) names.push_back(m["display_name"]);
    // Two groups, each sorted by display name: "Large v3 Turbo" comes after "Qwen3 8B" because the
    // transcription models follow the others.
    EXPECT_EQ(names, (std::vector<std::string>{"Llama 3.2 3B (Lite)", "Phi-4 Mini (Long Context)", "Qwen3 4B (Default)",
                                               "Qwen3 8B (Quality)", "Large v3 Turbo (Multilingual)",
                                               "Medium (English)", "Small (English)", "Tiny (English)"}));
    EXPECT_EQ(call("get_models_by_type", {{"modelType", "transcription"}}).value.size(), 4u);
    // A type without models gives an empty list, not an error.
    EXPECT_EQ(call("get_models_by_type", {{"modelType", "embedding"}}).value, Json::array());
}

TEST_F(ModelCommandsTest, DownloadStoresTheFileAndMarksTheRowReadyButNotSelected) {
    auto r = call("download_model", {{"modelId", "whisper-tiny-en"}});
    ASSERT_TRUE(r.ok) << r.error();
    // The command replies with nothing of its own; the outcome is read from the row.
    EXPECT_TRUE(r.value.is_null());
    const auto m = row("whisper-tiny-en");
    EXPECT_EQ(m.status, "ready");
    // Stored relative to the models folder, so the file is found by joining the two.
    EXPECT_EQ(m.file_path, "whisper/ggml-tiny.en.bin");
    EXPECT_FALSE(m.is_selected);
    EXPECT_EQ(test::read_file(models_dir() / "whisper/ggml-tiny.en.bin"), "tiny model bytes");
    auto events = test::progress_events(*app);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["model_id"], "whisper-tiny-en");

    // Ready: answered at once, even with the file gone by hand.
    fs::remove(models_dir() / "whisper/ggml-tiny.en.bin");
    // Counted before the second call, which must add neither a request nor an event: the row's
    // status decides, not a look at the disk.
    const auto requests = server.requests().size();
    EXPECT_TRUE(call("download_model", {{"modelId", "whisper-tiny-en"}}).ok);
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(test::progress_events(*app).size(), events.size());
}

TEST_F(ModelCommandsTest, AFailedDownloadMarksTheRowErrorAndTheNextOneStartsAfresh) {
    // Replaces the answer that SetUp gave for this path.
    server.route("/ggml-tiny.en.bin", ScriptedResponse::with_status(404, "Not Found"));
    auto failed = call("download_model", {{"modelId", "whisper-tiny-en"}});
    EXPECT_EQ(failed.error(), "Download failed with status: 404 Not Found");
    EXPECT_EQ(row("whisper-tiny-en").status, "error");
    EXPECT_EQ(row("whisper-tiny-en").file_path, std::nullopt);

    server.route("/ggml-tiny.en.bin", ScriptedResponse::body("second try"));
    // At 31 bytes the stale file is longer than the 10 of "second try", so both appending to it
    // and writing over its start would show in the final content.
    test::write_file(models_dir() / "whisper/ggml-tiny.en.bin.part", "stale partial bytes from before");
    ASSERT_TRUE(call("download_model", {{"modelId", "whisper-tiny-en"}}).ok);
    EXPECT_EQ(row("whisper-tiny-en").status, "ready");
    EXPECT_EQ(test::read_file(models_dir() / "whisper/ggml-tiny.en.bin"), "second try");
}

TEST_F(ModelCommandsTest, RefusalsLeaveTheRowAsItWas) {
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // The file name is whatever follows the last slash, query included, and "model.bin?token=1" is
    // not accepted as one.
    exec("UPDATE models SET download_url = ?1 WHERE id = 'whisper-small-en'", server.url("/model.bin?token=1"));
    std::vector<Case> cases{
        {"download_model", {{"modelId", "nope"}}, "Model not found: nope"},
        {"delete_model", {{"modelId", "nope"}}, "Model not found: nope"},
        {"select_model", {{"modelId", "nope"}, {"modelType", "transcription"}}, "Model not found: nope"},
        {"select_model", {{"modelId", "whisper-tiny-en"}, {"modelType", "transcription"}},
         "Cannot select a model that is not downloaded"},
        {"download_model", {{"modelId", "whisper-small-en"}}, "Invalid model file name: model.bin?token=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(c.command, c.args).error(), c.error);
    }
    // A refusal comes before the row is touched, whereas a download that starts and then fails
    // leaves "error".
    EXPECT_EQ(row("whisper-tiny-en").status, "available");
    EXPECT_EQ(row("whisper-small-en").status, "available");
}

TEST_F(ModelCommandsTest, SelectionFollowsTheGivenTypeAndDeleteClearsIt) {
    // Only a downloaded model can be selected, so both are fetched first.
    ASSERT_TRUE(call("download_model", {{"modelId", "whisper-tiny-en"}}).ok);
    ASSERT_TRUE(call("download_model", {{"modelId", "qwen3-4b-q4"}}).ok);
    ASSERT_TRUE(call("select_model", {{"modelId", "whisper-tiny-en"}, {"modelType", "transcription"}}).ok);
    // A type that is not the row's own: that type's selection moves, the row's own type keeps its choice.
    ASSERT_TRUE(call("select_model", {{"modelId", "qwen3-4b-q4"}, {"modelType", "transcription"}}).ok);
    EXPECT_TRUE(row("qwen3-4b-q4").is_selected);
    EXPECT_FALSE(row("whisper-tiny-en").is_selected);

    // Selected again so that the delete meets a model that is the current choice.
    ASSERT_TRUE(call("select_model", {{"modelId", "whisper-tiny-en"}, {"modelType", "transcription"}}).ok);
    auto deleted = call("delete_model", {{"modelId", "whisper-tiny-en"}});
    ASSERT_TRUE(deleted.ok) << deleted.error();
    const auto m = row("whisper-tiny-en");
    EXPECT_EQ(m.status, "available");
    EXPECT_EQ(m.file_path, std::nullopt);
    EXPECT_FALSE(m.is_selected);
    EXPECT_FALSE(fs::exists(models_dir() / "whisper/ggml-tiny.en.bin"));
    // Counts by the row's own model_type, so zero means that deleting the choice did not promote
    // another transcription model in its place.
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM models WHERE model_type = 'transcription' AND is_selected = 1"),
              0);

    // Never downloaded: reset all the same.
    exec("UPDATE models SET status = 'error' WHERE id = 'whisper-small-en'");
    // Having no file to remove is no failure, and the delete also clears the error status.
    EXPECT_TRUE(call("delete_model", {{"modelId", "whisper-small-en"}}).ok);
    EXPECT_EQ(row("whisper-small-en").status, "available");
}

TEST_F(ModelCommandsTest, DeleteTouchesOnlyAPlainNameInsideTheModelsFolder) {
    test::write_file(data / "quorvane-keep.txt", "not a model");
    // Written straight into the table, as a download stores a plain folder and name. Joined to the
    // models folder, this path leads to the file created above.
    exec("UPDATE models SET status = 'ready', file_path = '../quorvane-keep.txt' WHERE id = 'whisper-tiny-en'");
    EXPECT_EQ(call("delete_model", {{"modelId", "whisper-tiny-en"}}).error(),
              "Invalid model file path: ../quorvane-keep.txt");
    EXPECT_TRUE(fs::exists(data / "quorvane-keep.txt"));
    // The refusal comes before the reset, so the row still says what it said.
    EXPECT_EQ(row("whisper-tiny-en").status, "ready");
}

TEST_F(ModelCommandsTest, ASecondDownloadOfTheSameModelIsRefusedWhileTheFirstRuns) {
    auto stall = ScriptedResponse::body("the first bytes");
    // Promises 1 MiB and sends a few bytes, so the transfer cannot finish by itself.
    stall.declared_length = 1 << 20;
    stall.stall = true;
    server.route("/ggml-tiny.en.bin", stall);

    auto first = std::async(std::launch::async, [&] { return call("download_model", {{"modelId", "whisper-tiny-en"}}); });
    // Once an event has arrived, the first command holds the model and its row reads
    // "downloading"; before that, the second call might win.
    ASSERT_TRUE(test::wait_until([&] { return !test::progress_events(*app).empty(); }));
    EXPECT_EQ(call("download_model", {{"modelId", "whisper-tiny-en"}}).error(),
              "Model whisper-tiny-en is already downloading");
    // The refused call must not mark the row as failed while the first is still running.
    EXPECT_EQ(row("whisper-tiny-en").status, "downloading");
    // The first ends when its connection breaks; its row records the failure.
    server.drop_connections();
    EXPECT_FALSE(first.get().ok);
    EXPECT_EQ(row("whisper-tiny-en").status, "error");
}

TEST_F(ModelCommandsTest, StartUpRecoveryFailsInterruptedDownloadsAndRemovesTheirPartialFiles) {
    // Puts the rows in the state a process leaves when it ends in the middle of a download.
    exec("UPDATE models SET status = 'downloading' WHERE id IN ('whisper-tiny-en', 'qwen3-4b-q4')");
    test::write_file(models_dir() / "whisper/ggml-tiny.en.bin.part", "half");
    test::write_file(models_dir() / "llama-server.tar.gz.part", "half");
    test::write_file(models_dir() / "whisper/ggml-small.en.bin", "a finished model");
    {
        // The block releases the lock before row() below takes it again.
        auto db = state->db.lock();
        models::recover_interrupted_downloads(**db, data);
    }
    EXPECT_EQ(row("whisper-tiny-en").status, "error");
    EXPECT_EQ(row("qwen3-4b-q4").status, "error");
    EXPECT_EQ(row("whisper-small-en").status, "available");
    EXPECT_FALSE(fs::exists(models_dir() / "whisper/ggml-tiny.en.bin.part"));
    EXPECT_FALSE(fs::exists(models_dir() / "llama-server.tar.gz.part"));
    // Recovery removes partial files only: a finished one stays, even with its row still at
    // "available".
    EXPECT_TRUE(fs::exists(models_dir() / "whisper/ggml-small.en.bin"));
}

}  // namespace
