#pragma once
// The one application state: every shared resource behind its own lock.
//
// Lock order: `api_server` before `db`; `db` and `llm_server` never together;
// `recorder` before the recorder's own inner locks; the recorder stop keeps
// `recorder` for its whole wait and takes `db` only after releasing it;
// `mic_test` is never held with another lock of this state.
#include <atomic>
#include <cstdint>
#include <optional>

#include "api/server_handle.hpp"
#include "audio/mic_test.hpp"
#include "audio/recorder.hpp"
#include "core/guarded.hpp"
#include "db/database.hpp"
#include "summarization/llama_server.hpp"

namespace quorvane {

struct AppState {
    explicit AppState(db::Database database) : db(std::move(database)) {}

    core::Guarded<audio::Recorder> recorder;
    core::Guarded<std::optional<api::ApiServerHandle>> api_server;
    core::Guarded<std::optional<audio::MicTest>> mic_test;
    core::Guarded<db::Database> db;
    core::Guarded<summarization::LlamaServer> llm_server;
    // The microphone test's level thread ends once this differs from its own number.
    std::atomic<std::uint64_t> mic_test_generation{0};
};

}  // namespace quorvane
