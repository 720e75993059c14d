#pragma once
// The manager of the llama-server child that serves the summary model on the
// loopback interface: started with a fresh port and key, reused while the same
// model and context size are wanted, stopped on request or when the manager is
// dropped. Its error output goes to the log under the target "llama_server".
//
// The manager has no lock of its own: callers keep it behind the application's
// lock and hold that only for one call (one start, one is_running, one stop).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "platform/child_process.hpp"
#include "platform/line_reader.hpp"
#include "platform/llama_server_build.hpp"

namespace quorvane::summarization {

inline constexpr std::string_view kServerLogTarget = "quorvane_lib::summarization::server";
inline constexpr std::string_view kChildOutputLogTarget = "llama_server";
inline constexpr std::string_view kServerProgramName = platform::kServerProgramFile;
// The child reads its access key from here rather than from its command line,
// which every local user could read from the process list.
inline constexpr std::string_view kApiKeyVariable = "LLAMA_API_KEY";

struct ServerInfo {
    std::string api_key;  // bearer key for every request to the child
    std::uint16_t port = 0;
    bool started = false;  // false: the running child was reused
};

class LlamaServer {
public:
    LlamaServer() = default;
    LlamaServer(LlamaServer&& other) noexcept;
    LlamaServer& operator=(LlamaServer&& other) noexcept;
    LlamaServer(const LlamaServer&) = delete;
    LlamaServer& operator=(const LlamaServer&) = delete;
    ~LlamaServer();

    // Reuses the running child when it serves `model_path` with `ctx_size`;
    // otherwise stops it and launches a new one. Does not wait for the child
    // to answer: a fresh child (started true) must be waited for with
    // wait_for_server_ready. The program is "llama-server" in `bin_dir`, or
    // else the one on PATH.
    Result<ServerInfo> start(const std::filesystem::path& model_path, const std::filesystem::path& bin_dir,
                             std::uint32_t ctx_size);

    // Whether the child still runs; forgets a child that has exited.
    bool is_running();

    // Kills and reaps the child, if any. Keeps the key and the port.
    void stop();

    const std::string& api_key() const { return api_key_; }
    std::uint16_t port() const { return port_; }
    const std::optional<std::filesystem::path>& model_path() const { return model_path_; }
    std::uint32_t ctx_size() const { return ctx_size_; }
    std::optional<pid_t> pid() const;

private:
    struct Child {
        platform::ChildProcess process;
        platform::LineReader error_output;
    };

    std::optional<Child> child_;
    std::string api_key_;
    std::optional<std::filesystem::path> model_path_;
    std::uint32_t ctx_size_ = 0;
    std::uint16_t port_ = 0;
};

// The program file start() would run: "llama-server" in `bin_dir` when
// something is there, else the one on this program's PATH. The error is the
// not-found text naming the file in `bin_dir`.
Result<std::filesystem::path> locate_server_program(const std::filesystem::path& bin_dir);

}  // namespace quorvane::summarization
