#include "summarization/llama_server.hpp"

#include <format>

#include "logging/log.hpp"
#include "platform/loopback_port.hpp"
#include "platform/secure_random.hpp"
#include "utf8.hpp"

namespace quorvane::summarization {
namespace fs = std::filesystem;

namespace {

// A port the child can listen on: a drawn port is often taken on a busy
// machine (the draw range overlaps the range of outgoing connections), and a
// child that cannot bind exits at once. A few draws find a free one; the last
// is used when none looked free.
std::uint16_t draw_port() {
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        port = static_cast<std::uint16_t>(10000 + platform::secure_random_u16() % 50000);
        if (platform::loopback_port_is_free(port)) break;
    }
    return port;
}

std::string draw_key() { return platform::secure_random_hex(16); }

// The child's environment: ours, with PATH pointing at the program's folder,
// the key added, and no inherited llama-server settings (one could make it
// listen beyond the loopback interface or accept keys other than ours). A
// program installed in that folder finds its libraries beside it, as the
// release archive lays them out; the system's own program keeps the system's.
std::vector<std::string> child_environment(const fs::path& program, const fs::path& bin_dir, std::string_view key) {
    auto env = platform::current_environment();
    platform::remove_environment_variables(
        env, [](std::string_view name) { return name.starts_with("LLAMA_ARG_") || name == kApiKeyVariable; });
    platform::set_environment_variable(env, "PATH", bin_dir.string());
    if (program.parent_path() == bin_dir) platform::set_environment_variable(env, "LD_LIBRARY_PATH", bin_dir.string());
    platform::set_environment_variable(env, kApiKeyVariable, key);
    return env;
}

void forward_server_output(std::string_view line) {
    // Lines need not be valid UTF-8; they are logged with replacements
    // rather than dropped, and reading goes on.
    logging::info(kChildOutputLogTarget, "{}", utf8_lossy(line));
}

}  // namespace

Result<fs::path> locate_server_program(const fs::path& bin_dir) {
    auto program = bin_dir / kServerProgramName;
    std::error_code ec;
    if (fs::exists(fs::status(program, ec))) return program;
    if (auto installed = platform::find_program_on_path(kServerProgramName)) return *installed;
    return fail(AppError::general(
        std::format("llama-server binary not found at {}. Please download it first.", program.string())));
}

LlamaServer::LlamaServer(LlamaServer&& other) noexcept
    : child_(std::exchange(other.child_, std::nullopt)),
      api_key_(std::move(other.api_key_)),
      model_path_(std::exchange(other.model_path_, std::nullopt)),
      ctx_size_(std::exchange(other.ctx_size_, 0)),
      port_(other.port_) {}

LlamaServer& LlamaServer::operator=(LlamaServer&& other) noexcept {
    if (this != &other) {
        stop();
        child_ = std::exchange(other.child_, std::nullopt);
        api_key_ = std::move(other.api_key_);
        model_path_ = std::exchange(other.model_path_, std::nullopt);
        ctx_size_ = std::exchange(other.ctx_size_, 0);
        port_ = other.port_;
    }
    return *this;
}

LlamaServer::~LlamaServer() { stop(); }

std::optional<pid_t> LlamaServer::pid() const {
    if (!child_) return std::nullopt;
    return child_->process.pid();
}

Result<ServerInfo> LlamaServer::start(const fs::path& model_path, const fs::path& bin_dir, std::uint32_t ctx_size) {
    if (is_running() && model_path_ && *model_path_ == model_path && ctx_size_ == ctx_size)
        return ServerInfo{api_key_, port_, false};
    // A child with other settings, or one whose state could not be read, is
    // stopped before another is launched.
    if (child_) stop();

    auto program = locate_server_program(bin_dir);
    if (!program) return fail(std::move(program.error()));

    const auto port = draw_port();
    auto key = draw_key();
    logging::info(kServerLogTarget, "Starting llama-server on port {} with model {} (ctx_size={})", port,
                  model_path.string(), ctx_size);

    platform::ChildSpec spec;
    spec.program = *program;
    spec.arguments = {"--model",        model_path.string(),
                      "--port",         std::to_string(port),
                      "--n-gpu-layers", "99",
                      "--ctx-size",     std::to_string(ctx_size),
                      "--flash-attn",   "on"};
    spec.environment = child_environment(*program, bin_dir, key);
    // Nothing reads the child's standard output: discarding it means the
    // child can never block on a full pipe.
    spec.output = platform::ChildStream::Discard;
    spec.error = platform::ChildStream::Pipe;

    auto process = platform::ChildProcess::spawn(spec);
    if (!process) return fail(AppError::general(std::format("Failed to spawn llama-server: {}", process.error().message())));

    auto reader = platform::LineReader::start(process->take_error(), &forward_server_output);
    if (!reader) {
        // Without a reader the child would stall once its error pipe filled up.
        process->kill_and_wait();
        return fail(AppError::general(std::format("Failed to spawn llama-server: {}", reader.error().message())));
    }

    child_.emplace(Child{std::move(*process), std::move(*reader)});
    port_ = port;
    api_key_ = std::move(key);
    model_path_ = model_path;
    ctx_size_ = ctx_size;
    return ServerInfo{api_key_, port_, true};
}

bool LlamaServer::is_running() {
    if (!child_) return false;
    auto exit = child_->process.poll_exit();
    if (!exit) return false;  // state unknown: the child stays recorded
    if (!exit->has_value()) return true;
    child_->error_output.finish();
    child_.reset();
    model_path_.reset();
    return false;
}

void LlamaServer::stop() {
    if (auto child = std::exchange(child_, std::nullopt)) {
        logging::info(kServerLogTarget, "Stopping llama-server (pid {})", child->process.pid());
        child->process.kill_and_wait();
        child->error_output.finish();
    }
    model_path_.reset();
    ctx_size_ = 0;
}

}  // namespace quorvane::summarization
