#pragma once
// Helpers of the summary tests: the scripted fake llama-server, and a real
// database with a selected summarization model.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/guarded.hpp"
#include "json.hpp"
#include "summarization/llama_server.hpp"
#include "summarization/server_readiness.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "support/wait_until.hpp"

namespace quorvane::test {

inline std::filesystem::path fake_chat_server() {
    return std::filesystem::path(QV_SOURCE_DIR) / "tests/summaries/fake-chat-llama-server";
}
// The generated model that always answers with visible text, its words one token each.
inline std::filesystem::path talking_llama_model() {
    return std::filesystem::path(QV_FIXTURE_DIR) / "tiny-llama-talk.gguf";
}

// Whether something accepts connections on 127.0.0.1:port, within 10 s.
inline bool wait_listening(std::uint16_t port) {
    return wait_until([port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    });
}

// Puts in `bin_dir` a "llama-server" that runs the installed one with two
// threads: on a machine shared by many test programs, its default of one
// spinning thread per core makes a tiny model take a minute per answer.
inline void install_real_server_with_two_threads(const std::filesystem::path& bin_dir) {
    auto program = summarization::locate_server_program(bin_dir / "none");
    ASSERT_TRUE(program.has_value()) << program.error().text();
    std::filesystem::create_directories(bin_dir);
    const auto wrapper = bin_dir / "llama-server";
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << program->string() << "' \"$@\" --threads 2\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
}

// One response of the fake: streamed content pieces.
inline Json fake_tokens(std::vector<std::string> tokens) { return Json{{"tokens", std::move(tokens)}}; }

// Puts the fake in `bin_dir` under the program's name and its script at `script_path`.
inline void install_fake(const std::filesystem::path& bin_dir, const std::filesystem::path& script_path,
                         const Json& responses) {
    std::filesystem::create_directories(bin_dir);
    if (!std::filesystem::exists(bin_dir / "llama-server"))
        std::filesystem::create_symlink(fake_chat_server(), bin_dir / "llama-server");
    std::ofstream(script_path) << json_text(Json{{"responses", responses}});
}

// The requests the fake received: (authorization header, body as JSON).
inline std::vector<std::pair<std::string, Json>> fake_requests(const std::filesystem::path& script_path) {
    std::ifstream in(script_path.string() + ".requests");
    std::vector<std::pair<std::string, Json>> out;
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        out.emplace_back(line.substr(0, tab), Json::parse(line.substr(tab + 1)));
    }
    return out;
}

// The user message of a recorded request.
inline std::string user_text(const Json& body) { return body["messages"][1]["content"].get<std::string>(); }

// A fake server started by the real manager, waited for like the real one.
class FakeChatServer {
public:
    explicit FakeChatServer(const Json& responses) {
        install_fake(dir.path() / "bin", script(), responses);
        auto guarded_access = guarded.lock();
        auto started = (*guarded_access)->start(script(), dir.path() / "bin", 2048);
        if (!started) throw std::runtime_error(started.error().text());
        info = *started;
    }
    void wait_ready() {
        auto ready = summarization::wait_for_server_ready(summarization::running_check(guarded), info.port, info.api_key);
        ASSERT_TRUE(ready.has_value()) << ready.error().text();
    }
    std::filesystem::path script() const { return dir.path() / "script.json"; }
    std::vector<std::pair<std::string, Json>> requests() const { return fake_requests(script()); }

    TempDir dir;
    core::Guarded<summarization::LlamaServer> guarded;
    summarization::ServerInfo info;
};

}  // namespace quorvane::test
