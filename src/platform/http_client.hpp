#pragma once
// The program's one HTTP client (libcurl). A client keeps its connections
// between requests; use one per thread at a time. Bodies can be collected
// whole or handed over piece by piece as they arrive (event streams,
// downloads). Redirects are followed (http and https only, or https alone
// for a request that asks for it); loopback addresses never go through a proxy.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;  // sent in this order
    std::string body;
    // Zero: no limit.
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds timeout{0};  // the whole exchange
    // The longest wait for the next byte of the answer (its head or its body),
    // counted from the moment the request is sent. Zero: no limit.
    std::chrono::milliseconds idle_timeout{0};
    // A transfer slower than `low_speed_bytes` per second for `low_speed_time`
    // is ended (a stall rather than a slow line). Zero: no limit.
    std::uint32_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    // Only https, for the request and every redirect: what arrives is run or
    // parsed by native code.
    bool https_only = false;
    // How much of the answer libcurl takes from the connection per read, and
    // so the largest piece handed to the body sink. Zero: libcurl's default (16 KiB).
    std::size_t receive_buffer = 0;
};

// Status line and headers of the final response.
struct HttpHead {
    long status = 0;
    std::vector<HttpHeader> headers;

    // The first header of that name (compared without case).
    const std::string* header(std::string_view name) const;
    std::optional<std::uint64_t> content_length() const;
};

struct HttpResponse {
    HttpHead head;
    std::string body;
};

struct HttpError {
    enum class Stage {
        Send,  // no response head arrived: refused, unreachable, timed out, bad request
        Body,  // the head arrived, then reading the body failed or was stopped
    };
    Stage stage;
    std::string message;
};

// Receives each piece of the body in arrival order, after the head; returning
// false stops the transfer (a Body error). An exception it throws ends the
// transfer and reaches the caller of stream().
using HttpBodySink = std::function<bool(const HttpHead& head, std::string_view chunk)>;
// Receives the final head once, before any of the body (an empty body
// included); returning false stops the transfer (a Body error).
using HttpHeadSink = std::function<bool(const HttpHead& head)>;

// "404 Not Found": the code and its standard reason phrase, or
// "<unknown status code>" for a code that has none.
std::string status_line_text(long status);

// Whether the address names this machine's loopback interface (127.0.0.1,
// localhost or ::1); an address that does not parse is not.
bool is_loopback_url(const std::string& url);

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(HttpClient&& other) noexcept;
    HttpClient& operator=(HttpClient&& other) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Collects the whole body.
    std::expected<HttpResponse, HttpError> send(const HttpRequest& request);
    // Hands the body to `sink` as it arrives; the result is the head.
    std::expected<HttpHead, HttpError> stream(const HttpRequest& request, const HttpBodySink& sink,
                                              const HttpHeadSink& on_head = {});

private:
    void* handle_ = nullptr;  // CURL*
};

namespace testing {
// Tests only: requests to loopback addresses trust this certificate authority
// (a PEM file) instead of the system's, so a loopback HTTPS server with a
// generated certificate can stand in for a real one. nullopt restores the default.
void trust_loopback_authority(std::optional<std::filesystem::path> ca_pem);
}  // namespace testing

}  // namespace quorvane::platform
