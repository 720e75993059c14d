// The summary routine: from a session's transcript to a stored summary.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <format>
#include <mutex>
#include <span>
#include <vector>

#include "app/app_state.hpp"
#include "commands/data_dir.hpp"
#include "commands/summary.hpp"
#include "db/local_time.hpp"
#include "db/models.hpp"
#include "db/segments.hpp"
#include "db/sessions.hpp"
#include "db/templates.hpp"
#include "logging/log.hpp"
#include "summarization/budget.hpp"
#include "summarization/prompts.hpp"
#include "utf8.hpp"

namespace quorvane::commands {
namespace {

namespace fs = std::filesystem;
using namespace summarization;

// Makes a summary in fixed stages: summarize_session waits its turn, load_run gathers prompt,
// transcript and model under the database lock, start_server provides the child, Generation makes
// the model calls, and store writes the row. A transcript within the token budget takes one call;
// a longer one is summarised in chunks whose answers are then combined. Titling comes last, after
// the row is stored. A failed stage ends the run, except titling, whose failure is only logged.
constexpr std::string_view kTarget = kSummaryLogTarget;
// The trailing blank is part of the test: "Recording 5" counts as automatic, "Recordings of May"
// does not.
constexpr std::string_view kAutomaticTitlePrefix = "Recording ";

// One run at a time: a second run that wanted another model or context size
// would otherwise stop the child the first is still reading from.
std::mutex& run_serialiser() {
    // A local static is built once, on first use and thread-safely, so all callers share this one
    // mutex.
    static std::mutex m;
    return m;
}

// What a run reads under `db` before anything else happens.
struct RunInput {
    std::string template_name;
    std::string system_text;
    std::vector<TranscriptLine> lines;
    // Stays empty when the session's language cannot be read; the prompts are then built without
    // one.
    std::optional<std::string> language;
    std::string model_name;
    std::uint32_t ctx_size = 0;
    std::uint32_t max_tokens = 0;
    fs::path models_dir;
    fs::path model_path;
    // After a successful load_run, `available` is above zero; the chunking and combining below
    // work against that figure.
    TokenBudget budget;
};

// Runs under the caller's database lock and returns the first failure it meets. It copies what the
// run needs into RunInput, so the lock can be released before the server starts.
TextResult<RunInput> load_run(const core::AppHandlePtr& app, db::Database& db, std::int64_t session_id,
                              std::int64_t template_id) {
    RunInput in;
    auto tpl = db::query_template_name_and_prompt(db, template_id);
    if (!tpl) return fail_text("Template not found: " + tpl.error());
    in.template_name = std::move(tpl->first);

    auto segments = db::list_segments(db, session_id);
    if (!segments) return fail_text(segments.error().text());
    if (segments->empty()) return fail_text("No transcript available. Please transcribe the session first.");
    in.lines = transcript_lines(*segments);
    in.system_text = base_system_prompt(tpl->second);

    auto model = db::get_selected_model(db, db::kSummarizationType);
    if (!model) return fail_text(model.error().text());
    if (!*model) return fail_text("No summarization model selected. Please download one in Settings.");
    in.ctx_size = (*model)->context_size();
    in.max_tokens = (*model)->max_tokens();
    in.model_name = (*model)->display_name;
    const auto& file_path = (*model)->file_path;
    // Tested before the join below, because fs::path's operator/ drops the left side when the
    // right side is absolute. A rejected path gets the same answer as a missing one.
    if (!file_path || !stays_inside_models(*file_path)) return fail_text("Summarization model not downloaded");

    auto data_dir = resolve_data_dir(*app);
    if (!data_dir) return fail_text(std::move(data_dir.error()));
    in.models_dir = *data_dir / kModelsFolder;
    in.model_path = in.models_dir / *file_path;

    // A failed read is passed over on purpose: the language only shapes the prompts, so the run
    // goes on without it.
    if (auto language = db::query_session_language(db, session_id)) in.language = std::move(*language);

    // A context that leaves nothing for the transcript would mean one call per
    // line and nothing combined: refuse before any call.
    in.budget = token_budget(in.system_text, in.ctx_size, in.max_tokens);
    if (in.budget.available == 0)
        return fail_text(std::format(
            "The summarization model's context ({} tokens) is too small: the template and the answer alone need {} "
            "tokens. Choose a model with a larger context size.",
            in.ctx_size, in.budget.overhead));
    return in;
}

// The model calls of one run, against one server.
class Generation {
public:
    // Keeps a reference to `in`, so the RunInput must outlive this object. The streaming sink
    // captures its own copies of app and session id, not `this`.
    Generation(const core::AppHandlePtr& app, std::int64_t session_id, const RunInput& in, ServerInfo server,
               const ChatTimeouts& timeouts)
        : app_(app), session_id_(session_id), in_(in), server_(std::move(server)), timeouts_(timeouts),
          streamed_([app, session_id](std::string_view piece) { emit_token_event(*app, session_id, piece); }),
          silent_([](std::string_view) {}) {}

    // The one way to the model for chunks, combining and the title. The sink decides whether the
    // pages see the text arrive: streamed_ sends each piece as an event, a silent one drops it,
    // and the full answer is returned in both cases.
    TextResult<std::string> call(const PromptPair& prompt, std::uint32_t max_tokens, bool thinking,
                                 const TokenSink& sink) const {
        return stream_chat_completion({server_.port, server_.api_key, prompt.system, prompt.user, max_tokens, thinking},
                                      sink, timeouts_);
    }

    // The final text of the summary.
    TextResult<std::string> summarize() {
        const auto text = transcript_text(in_.lines);
        const auto transcript_tokens = estimate_tokens(text);
        const auto available = in_.budget.available;
        // An exact fit still goes in one pass: with 3000 tokens available, a transcript of 3000
        // takes one call and one of 3001 is split.
        if (transcript_tokens <= available) {
            logging::info(kTarget, "Single-pass summarization: {} transcript tokens, {} available", transcript_tokens,
                          available);
            auto answer = call(build_single_prompt(in_.system_text, text, in_.language), in_.max_tokens, true, streamed_);
            if (!answer) return fail_text("Summary generation failed: " + answer.error());
            return answer;
        }

        const auto chunks = chunk_transcript(in_.lines, available);
        const auto n = chunks.size();
        logging::info(kTarget, "Chunked summarization: {} transcript tokens, {} available, {} chunks", transcript_tokens,
                      available, n);
        emit_summary_progress(*app_, session_id_, "chunked", std::format("Processing {} parts...", n));
        std::vector<std::string> partial;
        for (std::size_t i = 0; i < n; ++i) {
            // The prompt builder is given the zero-based index, while progress and error texts
            // show i + 1: the first of four parts is passed as 0 and reported as "part 1 of 4".
            const auto prompt =
                build_part_prompt(in_.system_text, transcript_text(chunks[i]), i, n, in_.language);
            emit_summary_progress(*app_, session_id_, "chunked", std::format("Summarizing part {} of {}...", i + 1, n));
            // Silent, because a part's answer is only material for the combining step; streaming
            // it would mix it into the final text on the page.
            auto answer = call(prompt, part_max_tokens(in_.max_tokens), true, silent_);
            // One failed part ends the run, so a summary with a gap in it is not stored.
            if (!answer) return fail_text(std::format("Chunk {} summarization failed: {}", i + 1, answer.error()));
            logging::info(kTarget, "Chunk {}/{} summary: {} chars", i + 1, n, answer->size());
            partial.push_back(std::move(*answer));
        }
        emit_summary_progress(*app_, session_id_, "generating", "Combining summaries...");
        auto combined = combine(std::move(partial));
        if (!combined) return fail_text("Summary generation failed: " + combined.error());
        return combined;
    }

private:
    // The combining request of `summaries`, cut to the budget when even it
    // cannot be made smaller.
    PromptPair combine_prompt(std::span<const std::string> summaries) const {
        auto prompt = build_combine_prompt(in_.system_text, summaries, in_.language);
        const auto tokens = estimate_tokens(prompt.user);
        // Only the user text is measured and cut. The system text is kept whole, as the budget's
        // overhead already accounts for the template.
        if (tokens > in_.budget.available) {
            logging::warn(kTarget, "Reduce input ({} tokens) exceeds available context ({} tokens), truncating", tokens,
                          in_.budget.available);
            prompt.user = std::string(cut_to_tokens(prompt.user, in_.budget.available));
        }
        return prompt;
    }

    // Combines in rounds: while all part summaries do not fit one request,
    // groups that fit are combined first, so no part is dropped.
    TextResult<std::string> combine(std::vector<std::string> summaries) const {
        for (;;) {
            const auto all = build_combine_prompt(in_.system_text, summaries, in_.language);
            // The last request is the streamed one and may use the full answer length. A single
            // remaining summary ends the rounds even if it is too long, since there is nothing
            // left to group it with; combine_prompt then cuts it.
            if (summaries.size() == 1 || estimate_tokens(all.user) <= in_.budget.available)
                return call(combine_prompt(summaries), in_.max_tokens, true, streamed_);
            // Say six summaries are too long together but fit in pairs: three groups give three
            // calls, and the next round starts with three summaries.
            const auto groups = group_for_combining(in_.system_text, summaries, in_.language, in_.budget.available);
            logging::info(kTarget, "Combining {} part summaries in {} groups first", summaries.size(), groups.size());
            std::vector<std::string> next;
            for (const auto& g : groups) {
                // A group is the half-open range from first to last, so 2 and 5 mean the three
                // summaries 2, 3 and 4. The span points into `summaries`, which must therefore
                // stay untouched until the loop over the groups is done.
                const std::span<const std::string> group(summaries.data() + g.first, g.last - g.first);
                const auto prompt = build_combine_prompt(in_.system_text, group, in_.language);
                // A lone summary that fits moves to the next round as it is, saving a call. A lone
                // one that does not fit falls through, is cut by combine_prompt and rewritten by
                // the model.
                if (group.size() == 1 && estimate_tokens(prompt.user) <= in_.budget.available) {
                    next.push_back(group.front());
                    continue;
                }
                auto answer = call(combine_prompt(group), part_max_tokens(in_.max_tokens), true, silent_);
                if (!answer) return answer;
                next.push_back(std::move(*answer));
            }
            summaries = std::move(next);
        }
    }

    core::AppHandlePtr app_;
    std::int64_t session_id_;
    const RunInput& in_;
    ServerInfo server_;
    ChatTimeouts timeouts_;
    TokenSink streamed_;
    TokenSink silent_;
};

// Starts the child under the llm_server lock but waits for it after releasing the lock, so the
// wait does not keep others from the server.
TextResult<ServerInfo> start_server(AppState& state, const RunInput& in, const ReadinessTiming& readiness) {
    ServerInfo server;
    {
        auto llm = state.llm_server.lock();
        if (!llm) return fail_text(std::move(llm.error()));
        auto started = (*llm)->start(in.model_path, in.models_dir, in.ctx_size);
        if (!started) return fail_text("Failed to start llama-server: " + started.error().text());
        server = std::move(*started);
    }
    // Without this flag the server is used at once, with no readiness wait.
    if (server.started) {
        auto ready = wait_for_server_ready(running_check(state.llm_server), server.port, server.api_key, readiness);
        if (!ready) return fail_text("llama-server failed to start: " + ready.error().text());
    }
    return server;
}

struct Stored {
    std::int64_t id = 0;
    bool should_retitle = false;
};

TextResult<Stored> store(AppState& state, std::int64_t session_id, std::int64_t template_id, const RunInput& in,
                         const std::string& content, std::int64_t duration_ms) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    Stored stored;
    // Must be asked before the insert below: afterwards the session would already have a summary
    // and would not be retitled. If either query fails the flag stays false and the summary is
    // stored all the same.
    if (auto has = db::has_summaries(**db, session_id); has && !*has) {
        auto title = db::query_session_title(**db, session_id);
        stored.should_retitle = title && title->starts_with(kAutomaticTitlePrefix);
    }
    auto id = db::insert_summary(**db, session_id, template_id, in.template_name, content, in.model_name, duration_ms);
    if (!id) return fail_text(id.error().text());
    stored.id = *id;
    return stored;
}

// Called after the summary is stored. It asks for a title without thinking, cleans the answer and
// writes it; errors go back as text for the caller to log.
TextResult<void> generate_session_title(const core::AppHandlePtr& app, AppState& state, std::int64_t session_id,
                                        const Generation& generation, const std::string& summary,
                                        const RunInput& in) {
    const TokenSink silent = [](std::string_view) {};
    auto answer = generation.call(build_title_prompt(summary, in.language), in.max_tokens, false, silent);
    if (!answer) return fail_text("Title generation LLM call failed: " + answer.error());
    auto title = clean_summary_title(*answer);
    if (!title) return fail_text("LLM returned empty title");
    int changed = 0;
    {
        auto db = state.db.lock();
        if (!db) return fail_text(std::move(db.error()));
        // Only while the title is still the automatic one: the user may have
        // renamed the session while the summary was written.
        auto updated = db::update_automatic_title(**db, session_id, *title);
        if (!updated) return fail_text("Failed to update session title: " + updated.error());
        changed = *updated;
    }
    // No row changed means the title was no longer automatic. That is a success, but there is
    // nothing to announce.
    if (changed == 0) return {};
    app->emit("session-changed", Json(session_id));
    logging::info(kTarget, "Auto-generated session title: \"{}\"", *title);
    return {};
}

}  // namespace

TextResult<db::Summary> summarize_session(const core::AppHandlePtr& app, AppState& state, std::int64_t session_id,
                                          std::int64_t template_id, const SummaryTimeouts& timeouts) {
    // Held until return, titling included. It is taken before any input is read, so a run that had
    // to wait sees the transcript and model as they are when its turn comes.
    std::lock_guard one_run_at_a_time(run_serialiser());

    RunInput in;
    {
        auto db = state.db.lock();
        if (!db) return fail_text(std::move(db.error()));
        auto loaded = load_run(app, **db, session_id, template_id);
        if (!loaded) return fail_text(std::move(loaded.error()));
        in = std::move(*loaded);
    }

    // Sent only after loading succeeded, so a missing template, transcript or model comes back as
    // text without any progress event.
    emit_summary_progress(*app, session_id, "generating");
    // From here on every failure is reported as "error" too.
    auto failed = [&](std::string text) {
        emit_summary_progress(*app, session_id, "error");
        return fail_text(std::move(text));
    };

    auto server = start_server(state, in, timeouts.readiness);
    if (!server) return failed(std::move(server.error()));
    // Started once the server is ready, so loading the model does not count towards the stored
    // duration. The steady clock is immune to changes of the system time.
    const auto started = std::chrono::steady_clock::now();

    Generation generation(app, session_id, in, std::move(*server), timeouts.chat);
    auto content = generation.summarize();
    if (!content) return failed(std::move(content.error()));
    // A reasoning model can spend its whole answer inside a think block.
    if (content->empty()) return failed("Summary generation failed: the model returned an empty answer");
    const auto duration_ms = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());

    auto stored = store(state, session_id, template_id, in, *content, duration_ms);
    if (!stored) return failed(std::move(stored.error()));
    // Sent before titling, so the page need not wait for another model call; a new title is
    // announced later by its own event.
    emit_summary_progress(*app, session_id, "complete");

    if (stored->should_retitle) {
        if (auto titled = generate_session_title(app, state, session_id, generation, *content, in); !titled)
            logging::warn(kTarget, "Failed to auto-generate session title: {}", titled.error());
    }
    // Built from the values at hand rather than read back. The content may be moved out only here,
    // since titling above still reads it.
    return db::Summary{
        .id = stored->id,
        .session_id = session_id,
        .template_id = template_id,
        .template_name = in.template_name,
        .content = std::move(*content),
        .model_used = in.model_name,
        .generation_duration_ms = duration_ms,
        .created_at = db::local_rfc3339_now(),
    };
}

}  // namespace quorvane::commands
