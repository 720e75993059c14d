#pragma once
// Clients of the local API for tests: curl for well-formed requests over
// HTTP/1.1 or HTTP/2 with prior knowledge, and a raw socket for the requests
// curl will not send (bytes outside ASCII in a header, a client that stalls).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorvane::test {

struct HttpReply {
    int status = 0;
    std::string version;                       // "HTTP/1.1" or "HTTP/2"
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    // The lookup is exact, so `name` must be in lower case. An absent header and an empty one both
    // give an empty string; `has_header` tells them apart.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.contains(name); }
};

inline constexpr const char* kHttp1 = "--http1.1";
inline constexpr const char* kHttp2 = "--http2-prior-knowledge";

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new quote opened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Splits curl -i output; interim 1xx answers are skipped.
inline HttpReply parse_curl_output(const std::string& text) {
    std::size_t pos = 0;
    for (;;) {
        auto end = text.find("\r\n\r\n", pos);
        // The text includes curl's own error message, since `curl` merges both output streams.
        if (end == std::string::npos) throw std::runtime_error("no answer from curl: " + text);
        std::string head = text.substr(pos, end - pos);
        HttpReply reply;
        auto line_end = head.find("\r\n");
        std::string status_line = head.substr(0, line_end);
        auto sp = status_line.find(' ');
        reply.version = status_line.substr(0, sp);
        // The three digits after the first space: both "HTTP/1.1 200 OK" and "HTTP/2 200" give
        // 200.
        reply.status = std::stoi(status_line.substr(sp + 1, 3));
        std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
        while (at < head.size()) {
            auto next = head.find("\r\n", at);
            // The last header line has no line break of its own, because `head` was cut before the
            // blank line.
            if (next == std::string::npos) next = head.size();
            auto line = head.substr(at, next - at);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                auto value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                // A repeated header is joined into one value: "a" and then "b" become "a, b".
                reply.headers[name] = reply.headers.contains(name) ? reply.headers[name] + ", " + value : value;
            }
            at = next + 2;
        }
        pos = end + 4;
        // After a 100 the loop parses the next head from `pos` with a fresh reply, so no interim
        // header leaks into the final one.
        if (reply.status >= 100 && reply.status < 200) continue;
        reply.body = text.substr(pos);
        return reply;
    }
}

struct CurlRequest {
    std::string method = "GET";
    std::string path;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> body;
};

inline HttpReply curl(const char* protocol, std::uint16_t port, const CurlRequest& request) {
    // Has to live until curl has finished, because the body file lies in it.
    TempDir dir;
    std::string cmd = std::string("curl -s -S -i --max-time 30 ") + protocol;
    // With `-X HEAD` curl would still wait for the body the headers announce; `-I` makes it expect
    // none.
    if (request.method == "HEAD") cmd += " -I";
    else cmd += " -X " + shell_quote(request.method);
    for (const auto& h : request.headers) cmd += " -H " + shell_quote(h);
    if (request.body) {
        auto file = dir / "body";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before curl reads it.
        std::ofstream(file, std::ios::binary) << *request.body;
        // `--data-binary` sends the file unchanged, where plain `--data` would strip line breaks.
        cmd += " --data-binary @" + shell_quote(file.string());
    }
    cmd += " " + shell_quote("http://127.0.0.1:" + std::to_string(port) + request.path) + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run curl");
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    return parse_curl_output(out);
}

inline HttpReply curl_get(const char* protocol, std::uint16_t port, const std::string& path,
                          std::vector<std::string> headers = {}) {
    return curl(protocol, port, {.method = "GET", .path = path, .headers = std::move(headers), .body = {}});
}

// A connected loopback socket, closed when dropped.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(fd_); }
    // The object owns the descriptor; a copy would close it a second time.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& bytes) {
        // `MSG_NOSIGNAL` turns a write to a closed connection into an error here, where SIGPIPE
        // would end the whole test program.
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) throw std::runtime_error("send failed");
    }
    // Reads until the peer closes or `timeout` passes; true when the peer closed.
    bool read_until_closed(std::string& out, std::chrono::milliseconds timeout) {
        // Fixed once for the whole read, so a peer sending a byte now and then cannot extend the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[8192];
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is an orderly close; an error such as a reset counts as closed too.
            if (n <= 0) return true;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    // One HTTP/1.1 exchange on a connection the server closes after answering.
    std::string exchange(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        send(bytes);
        std::string out;
        // The result is ignored: on a timeout the caller gets whatever had arrived.
        read_until_closed(out, timeout);
        return out;
    }

private:
    int fd_;
    bool connected_ = false;
};

// The status of a raw HTTP/1.1 answer, 0 when there is none.
inline int raw_status(const std::string& answer) {
    // "HTTP/1.1 " takes 9 characters and the status 3, so anything under 12 has no full status to
    // read.
    if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(answer.substr(9, 3));
}

}  // namespace quorvane::test
