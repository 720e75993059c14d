#pragma once
// A loopback HTTP or HTTPS server for tests and benchmarks, answering each
// path with a scripted response: a declared length or chunks or a body ended
// by closing, parts sent after delays, a body cut off short of its declared
// length, a stall that keeps the connection open and silent, any status and
// headers. HTTPS uses an authority generated for the run; hand its file to the
// client with TrustLoopbackAuthority. Nothing listens beyond 127.0.0.1.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorvane::test {

struct BodyPart {
    std::string data;
    std::uint64_t repeat = 1;             // sent this many times in a row (large bodies without the memory)
    std::chrono::milliseconds delay{0};   // waited before the part
};

struct ScriptedResponse {
    enum class Framing {
        Length,   // Content-Length: the parts' size, or `declared_length`
        Chunked,  // one chunk per part
        Close,    // no length: the body ends when the connection closes
    };
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    Framing framing = Framing::Length;
    std::optional<std::uint64_t> declared_length;  // a length other than what is sent
    std::vector<BodyPart> parts;
    bool stall = false;  // after the parts, stay silent with the connection open

    static ScriptedResponse body(std::string data);
    static ScriptedResponse with_status(int status, std::string reason, std::string data = {});
    static ScriptedResponse redirect(std::string location);
    std::uint64_t body_size() const;
};

class LoopbackHttpServer {
public:
    enum class Scheme { Http, Https };
    explicit LoopbackHttpServer(Scheme scheme = Scheme::Https);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Unknown paths answer 404.
    void route(const std::string& path, ScriptedResponse response);
    std::string url(std::string_view path) const;
    std::uint16_t port() const { return port_; }
    // The authority's certificate (PEM) that signed this server's; HTTPS only.
    const std::filesystem::path& ca_file() const { return ca_file_; }
    // Cuts every open connection, stalled ones included.
    void drop_connections();
    // The request heads received so far, in order.
    std::vector<std::string> requests() const;

private:
    struct Tls;
    void accept_loop();
    void serve(int fd);
    bool wait_or_stop(std::chrono::milliseconds delay);

    Scheme scheme_;
    TempDir dir_;
    std::filesystem::path ca_file_;
    std::unique_ptr<Tls> tls_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::string, ScriptedResponse, std::less<>> routes_;
    std::vector<std::string> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// Loopback requests of the program's HTTP client trust `ca_file` while this lives.
class TrustLoopbackAuthority {
public:
    explicit TrustLoopbackAuthority(const std::filesystem::path& ca_file);
    ~TrustLoopbackAuthority();
    TrustLoopbackAuthority(const TrustLoopbackAuthority&) = delete;
    TrustLoopbackAuthority& operator=(const TrustLoopbackAuthority&) = delete;
};

}  // namespace quorvane::test
