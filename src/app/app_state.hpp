#pragma once
// The one application state: every shared resource behind its own lock.
//
// Lock order: `api_server` before `db`; `db` and `llm_server` never together;
// `recorder` before the recorder's own inner locks; the recorder stop keeps
// `recorder` for its whole wait and takes `db` only after releasing it;
// `mic_test` is never held with another lock of this state.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "audio/mic_test.hpp"
#include "audio/recorder.hpp"
#include "core/api_server.hpp"
#include "core/guarded.hpp"
#include "db/database.hpp"
#include "summarization/llama_server.hpp"

namespace quorvane {

struct AppState {
    // Without the API's operations the local API cannot be started.
    explicit AppState(db::Database database, core::ApiControl api_control = {})
        : db(std::move(database)), api_control_(std::move(api_control)) {}

    core::Guarded<audio::Recorder> recorder;
    core::Guarded<std::unique_ptr<core::ApiServerHandle>> api_server;
    core::Guarded<std::optional<audio::MicTest>> mic_test;
    core::Guarded<db::Database> db;
    core::Guarded<summarization::LlamaServer> llm_server;
    // The microphone test's level thread ends once this differs from its own number.
    std::atomic<std::uint64_t> mic_test_generation{0};

    // The local API's operations, through what the program installed.
    TextResult<core::ApiServerStatus> launch_api_server(const core::AppHandlePtr& app, std::uint16_t port) const {
        return run_api(api_control_.launch, app, port);
    }
    TextResult<core::ApiServerStatus> start_api_server(const core::AppHandlePtr& app, std::uint16_t port) const {
        return run_api(api_control_.start, app, port);
    }
    TextResult<core::ApiServerStatus> stop_api_server(const core::AppHandlePtr& app) const {
        return run_api(api_control_.stop, app);
    }
    TextResult<core::ApiServerStatus> api_status(const core::AppHandlePtr& app) const {
        return run_api(api_control_.status, app);
    }

private:
    template <class F, class... A>
    static TextResult<core::ApiServerStatus> run_api(const F& operation, const A&... args) {
        if (!operation) return fail_text("the local API is not part of this program");
        return operation(args...);
    }

    const core::ApiControl api_control_;
};

}  // namespace quorvane
