// Summary figures on the generated word-level tiny model and the installed
// llama-server, kept warm between runs:
// - time to the first streamed token through the summary command's routine
//   (database reads, server reuse, prompt building, the chat client, the
//   token event) against a direct streamed request with the same body to the
//   same server, runs alternating; target: median overhead at most 10 ms.
// The server runs with two threads: on a shared machine its default of one
// spinning thread per core makes every answer crawl, for both sides alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_process.hpp"
#include "bench_report.hpp"
#include "commands/summary.hpp"
#include "app/app_state.hpp"
#include "support/headless_app_handle.hpp"
#include "db/models.hpp"
#include "db/settings.hpp"
#include "db/templates.hpp"
#include "logging/log.hpp"
#include "platform/http_client.hpp"
#include "summarization/chat_client.hpp"
#include "summarization/llama_server.hpp"
#include "summarization/prompts.hpp"
#include "support/test_paths.hpp"

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kModel = fs::path(QV_FIXTURE_DIR) / "tiny-llama-talk.gguf";
// The report row's title repeats this number as text, so change both together.
constexpr int kPairs = 30;
// Used for the stored segments and again for the direct request's prompt; the two sides send the
// same body only while both take it from here.
constexpr std::string_view kLine = " the meeting summary notes action item we agreed next week";

void ensure(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Notes when the first token event of a run leaves the routine.
class TimedAppHandle : public test::HeadlessAppHandle {
public:
    using HeadlessAppHandle::HeadlessAppHandle;
    // Token events stop here and are not passed to the base class; only the first after a reset is
    // noted. The lock lets the event come from a different thread than the one that reads the
    // time.
    void emit(std::string_view event, const Json& payload) override {
        if (event == "summary-token") {
            std::lock_guard lock(mutex_);
            if (!first_token_) first_token_ = Clock::now();
            return;
        }
        HeadlessAppHandle::emit(event, payload);
    }
    // Must run before each measurement, otherwise the earlier run's time would stay and lie before
    // the new start.
    void reset() {
        std::lock_guard lock(mutex_);
        first_token_.reset();
    }
    std::optional<Clock::time_point> first_token() {
        std::lock_guard lock(mutex_);
        return first_token_;
    }

private:
    std::mutex mutex_;
    std::optional<Clock::time_point> first_token_;
};

// Owns the data folder, the program state and the warm server that both measurements share. The
// constructor does one full summary run, so the server is already up when timing begins.
class SummarySetup {
public:
    SummarySetup() {
        logging::install({.filter = *logging::Filter::parse("warn"), .colour = false, .to_stdout = true,
                          .file = nullptr, .clock = {}});
        if (!fs::exists(kModel)) {
            const std::string generate = std::format("{}/tests/fixtures/gen-llama-model {}", QV_SOURCE_DIR, QV_FIXTURE_DIR);
            ensure(std::system(generate.c_str()) == 0, "cannot generate the model fixture");
        }
        // mkdtemp overwrites the X's in place, hence the writable string, which afterwards holds
        // the real path.
        std::string pattern = (fs::temp_directory_path() / "quorvane-bench.XXXXXX").string();
        ensure(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
        data_ = pattern;
        const auto models = data_ / "models";
        fs::create_directories(models);
        // The link's name has to match file_path in the model row below.
        fs::create_symlink(kModel, models / "bench.gguf");
        // Looked up before the wrapper is written into the same folder: if the lookup returned the
        // wrapper, the script would exec itself.
        auto program = summarization::locate_server_program(models);
        ensure(program.has_value(), "no llama-server installed");
        // exec replaces the shell, so the server keeps the process id that was started and signals
        // reach it directly. The thread option comes after the caller's arguments. The temporary
        // stream closes at the end of this statement, so the script is complete before anything
        // runs it.
        std::ofstream(models / "llama-server") << "#!/bin/sh\nexec '" << program->string() << "' \"$@\" --threads 2\n";
        fs::permissions(models / "llama-server", fs::perms::owner_all);

        auto db = db::Database::open(data_);
        ensure(db.has_value(), "cannot open the database");
        ensure(db::run_migrations(*db).has_value() && db::seed_default_settings(*db).has_value() &&
                   db::seed_default_templates(*db).has_value(),
               "database set-up failed");
        // The limit of 16 tokens must equal the one in request_ below, or the two sides would ask
        // for different answers.
        ensure(db->execute("INSERT INTO models (id, model_type, display_name, file_path, download_url, status, "
                           "is_selected, metadata) VALUES ('bench', 'summarization', 'Bench', 'bench.gguf', '', "
                           "'ready', 1, '{\"context_size\":2048,\"max_tokens\":16}')")
                   .has_value(),
               "model row");
        ensure(db->execute("INSERT INTO sessions (title, status) VALUES ('Bench', 'completed')").has_value(), "session");
        // Read before the segments go in, as each further insert changes the last row id.
        session_ = db->last_insert_rowid();
        for (int i = 0; i < 20; ++i)
            ensure(db->execute("INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (?1, ?2, ?3, ?4)",
                               session_, i * 1000, i * 1000 + 900, kLine)
                       .has_value(),
                   "segment");
        auto tpl = db::query_template_id_by_slug(*db, "general");
        ensure(tpl.has_value(), "template");
        template_id_ = *tpl;
        auto prompt = db::query_template_name_and_prompt(*db, template_id_);
        ensure(prompt.has_value(), "template prompt");
        // Mirrors the 20 stored rows, which have no speaker either, so that the prompt built here
        // equals the one the routine builds from the database.
        std::vector<summarization::TranscriptLine> lines(20, {std::nullopt, std::string(kLine)});
        const auto pair = summarization::build_single_prompt(summarization::base_system_prompt(prompt->second),
                                                             summarization::transcript_text(lines), std::nullopt);
        // Port and key are filled in at the end, because they are known only once the warm-up run
        // has started the server.
        request_ = {0, "", pair.system, pair.user, 16, true};

        // The database moves into the state here, so everything that needs db directly has to come
        // earlier.
        state_ = std::make_shared<AppState>(std::move(*db));
        app_ = std::make_shared<TimedAppHandle>(data_);
        app_->set_state(state_);
        // Warm: the first run starts the server and waits for it.
        routine_first_token();
        // Holds the lock to the end of the constructor while port and key are copied out.
        auto server = state_->llm_server.lock();
        request_.port = (*server)->port();
        request_.api_key = (*server)->api_key();
    }
    ~SummarySetup() {
        // The server is stopped first, since its model link and its wrapper script lie in the
        // folder removed below.
        if (state_) (*state_->llm_server.lock())->stop();
        state_.reset();
        std::error_code ec;
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        fs::remove_all(data_, ec);
    }

    // The clock stops at the first token event, but the call returns only when the whole summary
    // is done, so the rest of the answer is not counted and does not overlap the next request.
    double routine_first_token() {
        app_->reset();
        const auto start = Clock::now();
        auto summary = commands::summarize_session(app_, *state_, session_, template_id_);
        // The message is chosen by a condition because arguments are evaluated even on success,
        // when there is no error to read.
        ensure(summary.has_value(), summary ? "" : summary.error());
        auto first = app_->first_token();
        ensure(first.has_value(), "no token event");
        return std::chrono::duration<double, std::milli>(*first - start).count();
    }

    // The same body to the same server, read to its end like the routine's.
    double direct_first_token() {
        platform::HttpRequest http;
        http.method = "POST";
        http.url = std::format("http://127.0.0.1:{}/v1/chat/completions", request_.port);
        http.headers = {{"Authorization", "Bearer " + request_.api_key}, {"Content-Type", "application/json"}};
        // Body, headers and client are all made before the clock starts, so this side measures
        // just the request, while the routine's time also covers its database reads and prompt
        // building.
        http.body = summarization::chat_request_body(request_);
        summarization::EventStreamParser parser;
        std::optional<Clock::time_point> first;
        platform::HttpClient client;
        const auto start = Clock::now();
        (void)client.stream(http, [&](const platform::HttpHead&, std::string_view chunk) {
            // The parser lives outside the callback because an event may be split over several
            // chunks. The first complete event sets the time and later ones leave it alone.
            parser.feed(chunk, [&](std::string_view) {
                if (!first) first = Clock::now();
            });
            return true;
        });
        // The result of stream() is ignored, so this check is what catches a refused or failed
        // request.
        ensure(first.has_value(), "the direct request streamed nothing");
        return std::chrono::duration<double, std::milli>(*first - start).count();
    }

private:
    fs::path data_;
    std::int64_t session_ = 0;
    std::int64_t template_id_ = 0;
    summarization::ChatRequest request_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<TimedAppHandle> app_;
};

void BM_TimeToFirstToken(benchmark::State& state) {
    // Built outside the loop, so starting and warming the server is not part of the benchmark's
    // own time.
    SummarySetup setup;
    for (auto _ : state) {
        std::vector<double> direct, routine;
        // Each pair runs direct, then routine, so a slow spell on the machine tends to touch both
        // sides.
        for (int i = 0; i < kPairs; ++i) {
            direct.push_back(setup.direct_first_token());
            routine.push_back(setup.routine_first_token());
        }
        state.counters["direct_ms"] = bench::median(direct);
        state.counters["routine_ms"] = bench::median(routine);
        // The difference of the two medians, not the median of the differences: 46 ms against 40
        // ms gives 6 ms here and a ratio of 1.15 in the row below.
        state.counters["overhead_ms"] = bench::median(routine) - bench::median(direct);
        bench::report_row({"Summary, first streamed token (median of 30)", bench::median(routine),
                           "direct request to llama-server", bench::median(direct), "ms", "<= 1.50"});
    }
}
// One iteration already holds all the pairs; left to itself the library could repeat the whole set
// to fill its minimum time.
BENCHMARK(BM_TimeToFirstToken)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
