// The summary routine through `generate_summary`: against the real llama-server
// on the generated model for the runs it can give, and against the scripted
// fake for exact answers and failures on demand.
#include <gtest/gtest.h>

#include <future>

#include "commands/summary.hpp"
#include "core/app_fixture.hpp"
#include "summarization/budget.hpp"
#include "summarization/prompts.hpp"
#include "summary_support.hpp"
#include "support/log_capture.hpp"
#include "support/test_paths.hpp"

using namespace quorvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvane_lib::commands::summary";
constexpr std::string_view kWords = " the meeting summary notes action item we agreed next week";

// Runs generate_summary as a command of the app and judges it from outside: by the reply, the
// stored rows, the events, the log and, with the fake, the requests that arrived. A test usually
// picks a model with use_real_model or use_fake, stores a session and then calls generate.
class SummaryRoutine : public test::AppTest {
protected:
    // The paths stored in the models table are relative to this folder.
    fs::path models = data / "models";

    void select_model(std::string_view file_path, std::string_view metadata) {
        // Takes the mark off the other summarization models first, so that the row written next is
        // the only one selected.
        exec("UPDATE models SET is_selected = 0 WHERE model_type = 'summarization'");
        // The fixed id makes a second call replace the row of the first, which lets one test go
        // through several paths and settings.
        exec("INSERT OR REPLACE INTO models (id, model_type, display_name, file_path, download_url, status, "
             "is_selected, metadata) VALUES ('test-llm', 'summarization', 'Tiny', ?1, 'https://example.invalid/m', "
             "'ready', 1, ?2)",
             file_path, metadata);
    }
    void use_real_model(std::string_view metadata, std::string_view fixture = "tiny-llama-talk.gguf") {
        fs::create_directories(models);
        // create_symlink throws if the link already exists, so this helper can run once per test.
        fs::create_symlink(fs::path(QV_FIXTURE_DIR) / fixture, models / "tiny.gguf");
        test::install_real_server_with_two_threads(models);
        select_model("tiny.gguf", metadata);
    }
    // The fake serves `responses`; the model file is its script.
    void use_fake(const Json& responses, std::string_view metadata) {
        test::install_fake(models, models / "script.json", responses);
        select_model("script.json", metadata);
    }
    // The child has to stop first, because a running one is reused and would keep its old script.
    // Removing the record of requests lets requests() start from none again. The model row needs
    // no change, as the script keeps its path.
    void restart_fake(const Json& responses) {
        (*state->llm_server.lock())->stop();
        fs::remove(models / "script.json.requests");
        test::install_fake(models, models / "script.json", responses);
    }
    std::vector<std::pair<std::string, Json>> requests() { return test::fake_requests(models / "script.json"); }

    // Lays the lines end to end, one second each: 0 to 1000, 1000 to 2000 and so on, which fixes
    // their order. An empty list gives a session without a transcript.
    std::int64_t session_with_lines(std::string_view title, const std::vector<std::string>& lines) {
        const auto id = add_session(title, "2026-01-01 10:00:00");
        std::int64_t t = 0;
        for (const auto& line : lines) {
            exec("INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (?1, ?2, ?3, ?4)", id, t,
                 t + 1000, line);
            t += 1000;
        }
        return id;
    }
    // Order 9 places the template after the built-ins, which have 0 to 3. The slug is fixed, so
    // this is meant to be called once per test.
    std::int64_t template_with_prompt(std::string_view prompt) {
        return exec("INSERT INTO summary_templates (name, slug, system_prompt, sort_order) VALUES ('T', 't', ?1, 9)",
                    prompt);
    }
    std::int64_t general() { return value<std::int64_t>("SELECT id FROM summary_templates WHERE slug = 'general'"); }

    // Blocks until the command has replied, so a test that must act during a run calls it from
    // another thread.
    test::CommandReply generate(std::int64_t session, std::int64_t template_id) {
        return call("generate_summary", {{"sessionId", session}, {"templateId", template_id}});
    }
    // "status" or "status: detail" of each progress event, in order.
    std::vector<std::string> progress(std::int64_t session) {
        std::vector<std::string> out;
        for (const auto& e : app->events_named("summary-progress")) {
            // Because of this check the helper suits only tests whose events all belong to one
            // session. Tests with several sessions read the events themselves.
            EXPECT_EQ(e.payload["session_id"], session);
            const auto& d = e.payload["detail"];
            out.push_back(e.payload["status"].get<std::string>() + (d.is_null() ? "" : ": " + d.get<std::string>()));
        }
        return out;
    }
    // Joins the tokens in the order they were sent, which gives the text a listener would have
    // seen grow.
    std::string streamed(std::int64_t session) {
        std::string all;
        for (const auto& e : app->events_named("summary-token")) {
            EXPECT_EQ(e.payload["session_id"], session);
            all += e.payload["token"].get<std::string>();
        }
        return all;
    }
    std::int64_t summary_count() { return value<std::int64_t>("SELECT COUNT(*) FROM summaries"); }

    test::LogCapture log;
};

// contains() can tell that a line was logged; a count can also show that it was not logged again.
int count_starting(const test::LogCapture& log, std::string_view target, std::string_view prefix) {
    int n = 0;
    for (const auto& m : log.messages(target)) n += m.starts_with(prefix) ? 1 : 0;
    return n;
}

std::vector<std::string> repeated(std::string_view line, std::size_t n) { return std::vector<std::string>(n, std::string(line)); }

}  // namespace

TEST_F(SummaryRoutine, OnePassOnTheRealServerStoresStreamsAndRetitles) {
    // 48 tokens keep the answers of the real model short, and with them the run.
    use_real_model(R"({"context_size":2048,"max_tokens":48})");
    const auto session = session_with_lines("Recording 2026-01-01 10:00", repeated(kWords, 3));

    auto first = generate(session, general());
    ASSERT_TRUE(first.ok) << first.error();
    const auto& s = first.value;
    EXPECT_EQ(s["session_id"], session);
    EXPECT_EQ(s["template_id"], general());
    EXPECT_EQ(s["template_name"], "General");
    EXPECT_EQ(s["model_used"], "Tiny");
    EXPECT_GE(s["generation_duration_ms"].get<std::int64_t>(), 0);
    EXPECT_FALSE(s["content"].get<std::string>().empty());
    EXPECT_EQ(value<std::string>("SELECT content FROM summaries WHERE id = ?1", s["id"].get<std::int64_t>()),
              s["content"].get<std::string>());
    EXPECT_EQ(progress(session), (std::vector<std::string>{"generating", "complete"}));
    // Looks for the stored text inside the streamed one instead of comparing them, because the
    // stored answer has its outer blanks trimmed and the tokens may still carry them.
    EXPECT_NE(streamed(session).find(s["content"].get<std::string>()), std::string::npos);
    EXPECT_TRUE(log.contains("Single-pass summarization: "));

    // The first summary retitles the session that still has its automatic title.
    const auto title = value<std::string>("SELECT title FROM sessions WHERE id = ?1", session);
    // What the model writes is not known in advance, so the test asks only that the automatic
    // beginning is gone. The log line below must then name the same title.
    EXPECT_FALSE(title.starts_with("Recording ")) << title;
    EXPECT_EQ(app->events_named("session-changed").size(), 1u);
    EXPECT_TRUE(log.contains("Auto-generated session title: \"" + title + "\""));

    // A second run reuses the running child: no readiness wait, no second title.
    const auto ready_lines = count_starting(log, "quorvane_lib::summarization::server", "llama-server is ready");
    auto second = generate(session, general());
    ASSERT_TRUE(second.ok) << second.error();
    // An unchanged count means that no second child was started. The title no longer begins like
    // an automatic one, so the next check still finds a single session-changed event.
    EXPECT_EQ(count_starting(log, "quorvane_lib::summarization::server", "llama-server is ready"), ready_lines);
    EXPECT_EQ(app->events_named("session-changed").size(), 1u);
    EXPECT_EQ(summary_count(), 2);
}

TEST_F(SummaryRoutine, ChunkedRunOnTheRealServerReportsEachPart) {
    // The model's words cost one token each, so parts cut by the byte estimate fit the context.
    use_real_model(R"({"context_size":2048,"max_tokens":48})");
    const auto tpl = template_with_prompt("summary notes\n\n{transcript}");
    const auto lines = repeated(kWords, 300);
    const auto session = session_with_lines("Weekly", lines);
    // The number of parts is worked out with the routine's own functions instead of being written
    // down. The prompt is 4 tokens, so the overhead is 4 + 48 + 50 = 102 and 95 percent of the
    // remaining 1946 is 1848. At 17 tokens a line the 300 lines come to 5100, so more than one
    // part is certain.
    const auto budget = summarization::token_budget("summary notes", 2048, 48);
    std::vector<summarization::TranscriptLine> tl;
    // No speaker, because the segments stored by session_with_lines have none; a speaker would
    // change the estimate and so the expected number of parts.
    for (const auto& l : lines) tl.push_back({std::nullopt, l});
    const auto n = summarization::chunk_transcript(tl, budget.available).size();
    ASSERT_GE(n, 2u);

    auto r = generate(session, tpl);
    ASSERT_TRUE(r.ok) << r.error();
    std::vector<std::string> expected = {"generating", std::format("chunked: Processing {} parts...", n)};
    for (std::size_t i = 1; i <= n; ++i) expected.push_back(std::format("chunked: Summarizing part {} of {}...", i, n));
    // The combination is announced as "generating" again, not as "chunked", and follows the last
    // part.
    expected.insert(expected.end(), {"generating: Combining summaries...", "complete"});
    EXPECT_EQ(progress(session), expected);

    // Only the combined answer streams: every token comes after "Combining summaries...".
    const auto events = app->events();
    std::size_t combining = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].name == "summary-progress" && events[i].payload["detail"] == "Combining summaries...") combining = i;
        if (events[i].name == "summary-token") {
            EXPECT_GT(i, combining);
        }
    }
    EXPECT_EQ(count_starting(log, kTarget, "Chunk "), static_cast<int>(n));
    EXPECT_TRUE(log.contains(std::format("available, {} chunks", n)));
    // The user's own title stays.
    EXPECT_EQ(value<std::string>("SELECT title FROM sessions WHERE id = ?1", session), "Weekly");
}

TEST_F(SummaryRoutine, AServerThatCannotStartReportsError) {
    test::install_real_server_with_two_threads(models);
    // The file exists, so the checks made while loading pass. The failure comes when the child
    // tries to read the model, after "generating" has been sent, and that is why an "error" event
    // must follow.
    std::ofstream(models / "broken.gguf") << "not a model";
    select_model("broken.gguf", R"({"context_size":2048,"max_tokens":48})");
    const auto session = session_with_lines("S", repeated(kWords, 2));
    auto r = generate(session, general());
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "llama-server failed to start: llama-server process exited unexpectedly. Check logs for details.");
    EXPECT_EQ(progress(session), (std::vector<std::string>{"generating", "error"}));
    EXPECT_EQ(summary_count(), 0);
}

TEST_F(SummaryRoutine, LoadingFailuresSendNoEvent) {
    const auto with_lines = session_with_lines("S", repeated(kWords, 2));
    const auto empty = session_with_lines("E", {});
    struct Case {
        std::function<void()> setup;
        std::int64_t session;
        std::int64_t template_id;
        std::string error;
    };
    // The cases run in this order on one database and build on each other. The first three need a
    // state with no summarization model selected, which shows that the template and the transcript
    // are checked before the model. The fifth clears the path of the row that the fourth has
    // stored, so moving a case changes what the later ones test.
    const std::vector<Case> cases = {
        {[] {}, with_lines, 9999, "Template not found: Query returned no rows"},
        {[] {}, empty, general(), "No transcript available. Please transcribe the session first."},
        {[] {}, with_lines, general(), "No summarization model selected. Please download one in Settings."},
        {[&] { select_model("../outside.gguf", "{}"); }, with_lines, general(), "Summarization model not downloaded"},
        {[&] { exec("UPDATE models SET file_path = NULL WHERE id = 'test-llm'"); }, with_lines, general(),
         "Summarization model not downloaded"},
        // A context no larger than the template and the answer: refused before any call.
        {[&] { select_model("tiny.gguf", R"({"context_size":1000,"max_tokens":1024})"); }, with_lines, general(),
         "The summarization model's context (1000 tokens) is too small: the template and the answer alone need 1152 "
         "tokens. Choose a model with a larger context size."},
    };
    // The 1152 tokens of the last case: the "General" prompt has 286 bytes, 272 without the 14 of
    // its ending, which makes 78 tokens; 78 + 1024 for the answer + 50 in reserve = 1152.
    for (const auto& c : cases) {
        c.setup();
        auto r = generate(c.session, c.template_id);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error(), c.error);
    }
    // Not even "generating" was sent: these failures reach the caller through the reply alone, and
    // the server was not started for them.
    EXPECT_TRUE(app->events().empty());
    EXPECT_FALSE((*state->llm_server.lock())->is_running());
}

TEST_F(SummaryRoutine, CombinesInRoundsSoNoPartIsDropped) {
    // Context 400, answers of 100, template "S": 236 tokens (826 bytes) for a request's user text.
    std::vector<std::string> parts, merged = {std::string(300, 'm'), std::string(300, 'n')};
    // Answers are used in the order of the requests: four parts, two merges, the final combination
    // and the title, eight in all. A change in the number of rounds would shift the answers that
    // follow.
    Json responses = Json::array();
    for (char c : {'a', 'b', 'c', 'd'}) {
        parts.emplace_back(300, c);
        responses.push_back(test::fake_tokens({parts.back()}));
    }
    for (const auto& m : merged) responses.push_back(test::fake_tokens({m}));
    responses.push_back(test::fake_tokens({"Final ", "summary"}));
    responses.push_back(test::fake_tokens({"\"Quarterly Review.\""}));
    // The template "S" is 1 token, so the overhead is 1 + 100 + 50 = 151, and 95 percent of the
    // remaining 249 tokens is 236.
    use_fake(responses, R"({"context_size":400,"max_tokens":100})");
    // 700 bytes are 200 tokens. Two lines would need 400, more than 236, so each line becomes a
    // part of its own.
    const auto session = session_with_lines("Recording 1", repeated(std::string(700, 'x'), 4));

    auto r = generate(session, template_with_prompt("S"));
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value["content"], "Final summary");
    // The answers for the parts and the merges are absent here: just the final combination is
    // streamed.
    EXPECT_EQ(streamed(session), "Final summary");

    const auto sent = requests();
    // Two answers of 300 bytes with heading and markers take 121 + 2 x 317 = 755 bytes, 216
    // tokens, which fits into 236. A third would make 307. So four parts cannot be combined at
    // once and need a round of pairs in between.
    ASSERT_EQ(sent.size(), 8u);
    auto user = [&](std::size_t i) { return test::user_text(sent[i].second); };
    // Half of the 100 tokens set for the answer, as part_max_tokens gives it. The merges in
    // between use the same length.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sent[i].second["max_tokens"], 50) << i;
    // Round one: parts 1-2 and 3-4, each within the budget.
    EXPECT_NE(user(4).find(parts[0]), std::string::npos);
    EXPECT_NE(user(4).find(parts[1]), std::string::npos);
    EXPECT_EQ(user(4).find(parts[2]), std::string::npos);
    EXPECT_NE(user(5).find(parts[3]), std::string::npos);
    EXPECT_EQ(sent[5].second["max_tokens"], 50);
    // Then the final combination of both, streamed, with the full answer length.
    EXPECT_NE(user(6).find(merged[0]), std::string::npos);
    EXPECT_NE(user(6).find(merged[1]), std::string::npos);
    EXPECT_EQ(sent[6].second["max_tokens"], 100);
    // Leaves out the last request, which asks for the title and not for a summary.
    for (std::size_t i = 0; i < 7; ++i) EXPECT_LE(summarization::estimate_tokens(user(i)), 236u) << i;
    EXPECT_FALSE(log.contains("Reduce input"));
    // The title request asks for no reasoning.
    EXPECT_EQ(sent[7].second["chat_template_kwargs"]["enable_thinking"], false);
    // The scripted title has quotes and a full stop around it; both are removed before it is
    // stored.
    EXPECT_EQ(value<std::string>("SELECT title FROM sessions WHERE id = ?1", session), "Quarterly Review");
    // The round in between has no line of its own: "Combining summaries..." appears once, although
    // three requests combine something.
    EXPECT_EQ(progress(session),
              (std::vector<std::string>{"generating", "chunked: Processing 4 parts...", "chunked: Summarizing part 1 of 4...",
                                        "chunked: Summarizing part 2 of 4...", "chunked: Summarizing part 3 of 4...",
                                        "chunked: Summarizing part 4 of 4...", "generating: Combining summaries...",
                                        "complete"}));
}

TEST_F(SummaryRoutine, EveryFailureAfterGeneratingReportsError) {
    // This script only serves to store the model row; restart_fake replaces it in each case before
    // the first call.
    use_fake(Json::array({test::fake_tokens({"x"})}), R"({"context_size":400,"max_tokens":100})");
    const auto short_session = session_with_lines("S", repeated(kWords, 2));
    const auto long_session = session_with_lines("L", repeated(std::string(700, 'x'), 4));
    const auto tpl = template_with_prompt("S");
    struct Case {
        Json responses;
        std::int64_t session;
        std::string error;
    };
    // The long session is summarized in parts, so its error names the chunk; the short ones go
    // through in one pass. The third answer holds nothing but reasoning and blanks. After
    // filtering and trimming it is empty, and that has to be an error so that no empty summary is
    // stored.
    const std::vector<Case> cases = {
        {Json::array({Json{{"status", 500}, {"body", "boom"}}}), long_session,
         "Chunk 1 summarization failed: llama-server returned error 500 Internal Server Error: boom"},
        {Json::array({Json{{"status", 503}, {"body", "busy"}}}), short_session,
         "Summary generation failed: llama-server returned error 503 Service Unavailable: busy"},
        {Json::array({test::fake_tokens({"<think>all of it", " was reasoning</think>", "  "})}), short_session,
         "Summary generation failed: the model returned an empty answer"},
        {Json::array({Json{{"tokens", {"half"}}, {"close_after", 2}}}), short_session,
         "Summary generation failed: Stream error from llama-server: "},
    };
    for (const auto& c : cases) {
        restart_fake(c.responses);
        // The events of earlier cases stay in the list. Comparing with the count from before the
        // run proves that the last event is a new one.
        const auto before = app->events_named("summary-progress").size();
        auto r = generate(c.session, tpl);
        ASSERT_FALSE(r.ok) << c.error;
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        const auto after = app->events_named("summary-progress");
        ASSERT_GT(after.size(), before);
        EXPECT_EQ(after.back().payload["status"], "error") << c.error;
        EXPECT_EQ(after.back().payload["session_id"], c.session);
    }
    // The text "half" had already arrived when its stream broke, yet nothing of it is stored.
    EXPECT_EQ(summary_count(), 0);
}

TEST_F(SummaryRoutine, ARenameDuringTheRunKeepsTheUsersTitle) {
    // The first answer is the summary and the second the title. The delay of 1.5 seconds on the
    // title leaves time for the rename to come in between.
    use_fake(Json::array({test::fake_tokens({"Summary text"}),
                          Json{{"tokens", {"Generated Title"}}, {"delay_ms", 1500}}}),
             R"({"context_size":2048,"max_tokens":100})");
    const auto session = session_with_lines("Recording 2026-01-01 10:00", repeated(kWords, 2));
    // Runs on another thread, because the call does not return before the title request is done.
    auto run = std::async(std::launch::async, [&] { return generate(session, general()); });
    // The second progress event is "complete". The title answer is still on its way then, so the
    // rename falls between the stored summary and the moment the title would be written.
    ASSERT_TRUE(app->wait_for_event("summary-progress", 2, 30s));
    ASSERT_TRUE(call("rename_session", {{"id", session}, {"title", "Board meeting"}}).ok);
    auto r = run.get();
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(requests().size(), 2u);  // the title was asked for...
    EXPECT_EQ(value<std::string>("SELECT title FROM sessions WHERE id = ?1", session), "Board meeting");  // ...not stored
    // rename_session does not send this event itself, so the empty list shows that no generated
    // title was announced.
    EXPECT_TRUE(app->events_named("session-changed").empty());
    EXPECT_FALSE(log.contains("Auto-generated session title"));
}

TEST_F(SummaryRoutine, ConcurrentRunsTakeTurns) {
    // The delay stretches both runs, so that they would overlap if nothing held the second one
    // back.
    use_fake(Json::array({Json{{"tokens", {"One", " two"}}, {"delay_ms", 200}}}),
             R"({"context_size":2048,"max_tokens":100})");
    // Titles such as "A" are not automatic ones, so no title request gets in between the two runs.
    const auto a = session_with_lines("A", repeated(kWords, 2));
    const auto b = session_with_lines("B", repeated(kWords, 2));
    // Which of the two goes first is left open; the checks below accept either order.
    auto first = std::async(std::launch::async, [&] { return generate(a, general()); });
    auto second = std::async(std::launch::async, [&] { return generate(b, general()); });
    ASSERT_TRUE(first.get().ok);
    ASSERT_TRUE(second.get().ok);
    // One run's events end before the other's begin.
    std::vector<std::int64_t> order;
    for (const auto& e : app->events())
        if (e.name == "summary-progress" || e.name == "summary-token") {
            const auto id = e.payload["session_id"].get<std::int64_t>();
            // Notes a session only when it differs from the one before. Two runs in turn give two
            // entries, A B or B A, while mixed runs would give at least three, such as A B A.
            if (order.empty() || order.back() != id) order.push_back(id);
        }
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(summary_count(), 2);
}
