/*
 * Runs one blocking libcurl transfer per call on a reused easy handle and turns its C callbacks
 * into a parsed head, body pieces and a staged error. stream() sets the options afresh, then
 * curl_easy_perform calls on_header, on_body and on_progress, which share one Transfer on
 * stream()'s stack. A callback ends the transfer through its return value and leaves the reason in
 * the Transfer, where stream() looks before it trusts libcurl's own code. send() is stream() with
 * a sink that appends to a string. The loopback certificate path is process-wide and guarded by a
 * mutex.
 */
#include "platform/http_client.hpp"

#include <boost/beast/http/status.hpp>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <format>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvane::platform {
namespace {

CURL* as_curl(void* handle) { return static_cast<CURL*>(handle); }

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    // The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                                 std::tolower(static_cast<unsigned char>(y)); });
}

// Returns a view into the caller's text. Line endings are cut only at the back, so a bare "\r\n"
// becomes empty, which is how header_line finds the end of a head.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// A CR or LF would start another header line, and a NUL would cut the text at c_str(). The length
// 3 keeps the NUL in the set.
bool safe_header_text(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

// Sockets of this program never leak into a child process.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    // Setting close-on-exec in the same call leaves no gap in which another thread could fork and
    // exec with the socket open.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::mutex& loopback_authority_mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::filesystem::path>& loopback_authority() {
    static std::optional<std::filesystem::path> path;
    return path;
}

// The state of one stream() call. The callbacks run inside curl_easy_perform on the calling
// thread, so it needs no lock.
struct Transfer {
    const HttpBodySink* sink = nullptr;
    const HttpHeadSink* on_head = nullptr;
    HttpHead head;
    // Set by the final head's blank line or the first body piece; it decides between the Body and
    // Send stages of an error.
    bool head_done = false;
    bool head_reported = false;
    bool stopped_by_sink = false;
    // A 3xx without Location, such as a 304, is a final answer and not a redirect to follow.
    bool saw_location = false;
    std::chrono::milliseconds idle_timeout{0};
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    bool idle_expired = false;
    // What a callback threw: kept here and thrown again once libcurl has returned,
    // since an exception must not unwind through its C frames.
    std::exception_ptr failure;
};

// Runs a callback's work; anything it throws ends the transfer (0 bytes taken).
template <class F>
size_t guarded_callback(Transfer& t, F&& work) noexcept {
    try {
        return work();
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
}

// Hands the final head to its receiver once; false when the receiver stops the transfer.
bool report_head(Transfer& t) {
    if (t.head_reported) return true;
    // Marked before the call, so a receiver that throws or refuses is not called a second time.
    t.head_reported = true;
    if (t.on_head != nullptr && *t.on_head && !(*t.on_head)(t.head)) {
        t.stopped_by_sink = true;
        return false;
    }
    return true;
}

// Builds the head line by line and reports it only at the blank line of a final response. For a
// 302 with Location followed by a 200, the 302's blank line reports nothing, the next "HTTP/" line
// wipes its headers, and the 200's blank line reports.
size_t header_line(Transfer& t, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        // A new response begins: after "100 Continue" or a followed redirect.
        t.head = {};
        t.head_done = false;
        t.saw_location = false;
        const auto space = line.find(' ');
        if (space != line.npos) {
            auto code = trim(line.substr(space + 1)).substr(0, 3);
            // Takes "404" from "HTTP/1.1 404 Not Found". Without digits the status stays 0, which
            // counts as interim below, so the head then waits for on_body to report it.
            std::from_chars(code.data(), code.data() + code.size(), t.head.status);
        }
    } else if (trim(line).empty()) {
        const bool interim = t.head.status < 200;
        const bool redirect = t.head.status >= 300 && t.head.status < 400 && t.saw_location;
        if (!interim && !redirect) {
            t.head_done = true;
            if (!report_head(t)) return 0;
        }
    } else if (const auto colon = line.find(':'); colon != line.npos) {
        HttpHeader header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
        if (same_text_ignoring_case(header.name, "location")) t.saw_location = true;
        t.head.headers.push_back(std::move(header));
    }
    return line.size();
}

// libcurl passes one whole header line per call, without a terminating NUL, hence the view built
// from the size.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.last_byte = std::chrono::steady_clock::now();
    return guarded_callback(t, [&] { return header_line(t, std::string_view(data, size * count)); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.last_byte = std::chrono::steady_clock::now();
    return guarded_callback(t, [&]() -> size_t {
        t.head_done = true;
        // Does nothing if the blank line already reported the head; otherwise it keeps the promise
        // that the head comes before any body.
        if (!report_head(t)) return 0;
        if (!(*t.sink)(t.head, std::string_view(data, size * count))) {
            t.stopped_by_sink = true;
            return 0;
        }
        return size * count;
    });
}

// libcurl calls this about once a second and whenever data moves; a non-zero
// answer aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // Only received bytes move last_byte, so time spent sending a long body counts as idle too. A
    // zero limit would abort at once, which is why stream() installs this callback only for a
    // positive one.
    if (std::chrono::steady_clock::now() - t.last_byte < t.idle_timeout) return 0;
    t.idle_expired = true;
    return 1;
}

// 30000 ms gives "30" and 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
    return std::format("{}", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

bool is_loopback_url(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    // With flags 0 the parser demands a scheme, so a bare host name gives false.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    const std::string_view h(host);
    // Compared before curl_free, because h points into libcurl's string. IPv6 hosts come back in
    // brackets.
    const bool loopback = h == "127.0.0.1" || h == "localhost" || h == "[::1]" || h == "::1";
    curl_free(host);
    return loopback;
}

std::string status_line_text(long status) {
    namespace http = boost::beast::http;
    // The range check comes before the cast, which would turn a negative status into a large
    // unsigned number. A status of 7 prints as "007 <unknown status code>".
    const auto known = status >= 100 && status <= 999 ? http::int_to_status(static_cast<unsigned>(status))
                                                      : http::status::unknown;
    if (known == http::status::unknown) return std::format("{:03} <unknown status code>", status);
    return std::format("{:03} {}", status, std::string_view(http::obsolete_reason(known)));
}

namespace testing {
// Affects transfers started afterwards; a running one has already copied the path under the same
// lock.
void trust_loopback_authority(std::optional<std::filesystem::path> ca_pem) {
    std::lock_guard lock(loopback_authority_mutex());
    loopback_authority() = std::move(ca_pem);
}
}  // namespace testing

// The pointer leads into this head's list, so it dies with the head or when the list changes. Null
// means no such header.
const std::string* HttpHead::header(std::string_view name) const {
    for (const auto& h : headers)
        if (same_text_ignoring_case(h.name, name)) return &h.value;
    return nullptr;
}

std::optional<std::uint64_t> HttpHead::content_length() const {
    const auto* text = header("content-length");
    if (text == nullptr) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole value must be a number that fits 64 bits: "12, 12" stops at the comma and counts
    // as no length.
    if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

HttpClient::HttpClient() {
    static std::once_flag global;
    // The global setup must run once per process, before any handle, however many threads create
    // clients.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
}

HttpClient::~HttpClient() {
    if (handle_ != nullptr) curl_easy_cleanup(as_curl(handle_));
}

// The source is left with a null handle, on which stream() returns a Send error.
HttpClient::HttpClient(HttpClient&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) curl_easy_cleanup(as_curl(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

// The whole body is held in memory with no cap; on an error the part already collected is dropped.
std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) {
    std::string body;
    auto head = stream(request, [&](const HttpHead&, std::string_view chunk) {
        body.append(chunk);
        return true;
    });
    if (!head) return std::unexpected(std::move(head.error()));
    return HttpResponse{std::move(*head), std::move(body)};
}

std::expected<HttpHead, HttpError> HttpClient::stream(const HttpRequest& request, const HttpBodySink& sink,
                                                      const HttpHeadSink& on_head) {
    auto send_error = [](std::string message) {
        return std::unexpected(HttpError{HttpError::Stage::Send, std::move(message)});
    };
    if (handle_ == nullptr) return send_error("could not create an HTTP handle");
    CURL* curl = as_curl(handle_);
    // Clears the previous request's options, so a HEAD's NOBODY or a loopback certificate path
    // cannot carry over.
    curl_easy_reset(curl);  // keeps the open connections

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    auto add_header = [&](const std::string& line) {
        // Append returns the list's head, so ownership is released first; otherwise reset() would
        // free the list still in use.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
        return headers != nullptr;
    };
    for (const auto& h : request.headers) {
        // A colon inside a name would move the point where the name ends.
        if (h.name.empty() || !safe_header_text(h.name) || !safe_header_text(h.value) ||
            h.name.find(':') != std::string::npos)
            return send_error("invalid header: " + h.name);
        if (!add_header(h.name + ": " + h.value)) return send_error("out of memory");
    }
    // No "Expect: 100-continue" round trip before a body.
    if (!add_header("Expect:")) return send_error("out of memory");

    Transfer transfer;
    transfer.sink = &sink;
    transfer.on_head = &on_head;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using process-wide signals for timeouts, which does not suit a program
    // with threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects have their own protocol list; without this line an https_only request could be
    // sent on to plain http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    std::string authority;
    // Decided by the request's own address; both settings then hold for the whole transfer.
    if (is_loopback_url(request.url)) {
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        std::lock_guard lock(loopback_authority_mutex());
        if (loopback_authority()) authority = loopback_authority()->string();
    }
    if (!authority.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, authority.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (request.receive_buffer != 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.idle_timeout.count() > 0) {
        transfer.idle_timeout = request.idle_timeout;
        // libcurl calls the progress function only when this is switched off.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    }
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));

    // Restarts the idle clock, so name lookup and connecting count against the limit but the setup
    // above does not.
    transfer.last_byte = std::chrono::steady_clock::now();
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // Replaces just the method word: a PUT or DELETE is otherwise sent as a POST, even with an
        // empty body.
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the body must stay unchanged until the
        // transfer ends. The explicit size lets it contain NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    const CURLcode rc = curl_easy_perform(curl);
    // Comes before the check of rc, since a callback that threw also shows up there as a failed
    // transfer.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (rc != CURLE_OK) {
        // Our own reasons come first, because libcurl would only report an aborted callback or a
        // failed write.
        std::string message = transfer.idle_expired
                                  ? "no data received for " + seconds_text(request.idle_timeout) + " seconds"
                              : transfer.stopped_by_sink ? "transfer stopped by the receiver"
                              : rc == CURLE_UNSUPPORTED_PROTOCOL && request.https_only
                                  ? "only HTTPS addresses are allowed, redirects included"
                              : error_text[0] != '\0' ? std::string(error_text)
                                                       : std::string(curl_easy_strerror(rc));
        // A failure on a redirect's second hop, before its head is complete, is still Send.
        const auto stage = transfer.head_done ? HttpError::Stage::Body : HttpError::Stage::Send;
        return std::unexpected(HttpError{stage, std::move(message)});
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.head.status = status;
    return std::move(transfer.head);
}

}  // namespace quorvane::platform
