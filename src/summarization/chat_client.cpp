#include "summarization/chat_client.hpp"

#include <boost/beast/http/status.hpp>
#include <unicode/ucnv.h>

#include <format>
#include <vector>

#include "ascii_text.hpp"
#include "json.hpp"
#include "logging/log.hpp"
#include "platform/http_client.hpp"
#include "utf8.hpp"

namespace quorvane::summarization {
namespace {

constexpr std::string_view kEventPrefix = "data: ";
constexpr std::string_view kDoneMarker = "[DONE]";

// Gives "404 Not Found" for 404; a number the HTTP library has no name for keeps its digits before
// the placeholder.
std::string status_text(long status) {
    namespace http = boost::beast::http;
    const auto known = http::int_to_status(static_cast<unsigned>(status));
    if (known == http::status::unknown) return std::format("{} <unknown status code>", status);
    return std::format("{} {}", status, std::string_view(http::obsolete_reason(known)));
}

// The charset parameter of a Content-Type value, if any.
std::optional<std::string> charset_of(const std::string* content_type) {
    if (content_type == nullptr) return std::nullopt;
    // The lowered copy serves only the search. Its offset is applied to the original, so lowering
    // must keep the length.
    const auto lower = ascii_lower(*content_type);
    const auto at = lower.find("charset=");
    if (at == lower.npos) return std::nullopt;
    auto value = std::string_view(*content_type).substr(at + 8);
    // Without a ';' the whole remainder is kept. `text/html; charset="ISO-8859-1"; a=b` yields
    // ISO-8859-1.
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.remove_prefix(1);
    return std::string(value);
}

// An error body as text, in the character set its Content-Type names.
std::string decode_body(const std::string& body, const std::string* content_type) {
    const auto charset = charset_of(content_type);
    // ICU's name comparison ignores case and dashes, so "UTF8" also takes this path.
    if (!charset || ucnv_compareNames(charset->c_str(), "utf-8") == 0) return utf8_lossy(body);
    UErrorCode status = U_ZERO_ERROR;
    // A first call without a target only measures, so the overflow error is the expected result
    // here. Other failures, such as an unknown charset name, fall back to lossy UTF-8.
    const auto needed = ucnv_convert("UTF-8", charset->c_str(), nullptr, 0, body.data(),
                                     static_cast<int32_t>(body.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return utf8_lossy(body);
    std::string text(static_cast<std::size_t>(needed), '\0');
    // ICU functions return at once when handed a failure status, so the overflow from measuring
    // must be cleared. The exact-size target leaves no room for a terminator, which ICU reports as
    // a warning, not a failure.
    status = U_ZERO_ERROR;
    ucnv_convert("UTF-8", charset->c_str(), text.data(), needed, body.data(), static_cast<int32_t>(body.size()),
                 &status);
    return U_FAILURE(status) ? utf8_lossy(body) : text;
}

// `choices[0].delta.content` when it is a string.
std::string delta_content(const Json& event) {
    // Every level is checked for its type before use; an event of another shape yields an empty
    // string, which feed() skips.
    if (!event.is_object()) return {};
    auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty()) return {};
    const auto& first = (*choices)[0];
    if (!first.is_object()) return {};
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return {};
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) return {};
    return content->get<std::string>();
}

}  // namespace

std::string chat_request_body(const ChatRequest& request) {
    // The keys go in byte order, as the server's other clients send them.
    Json body = Json::object();
    // With thinking on, the key is left out altogether, so the chat template's own default
    // applies.
    if (!request.thinking) body["chat_template_kwargs"] = Json{{"enable_thinking", false}};
    body["max_tokens"] = request.max_tokens;
    Json system = Json::object();
    system["content"] = request.system_message;
    system["role"] = "system";
    Json user = Json::object();
    user["content"] = request.user_message;
    user["role"] = "user";
    body["messages"] = Json::array({std::move(system), std::move(user)});
    body["repeat_penalty"] = 1.1;
    body["stream"] = true;
    body["temperature"] = 0.2;
    return json_text(body);
}

void EventStreamParser::append(std::string_view chunk) {
    pending_bytes_.append(chunk);
    std::size_t complete = pending_bytes_.size();
    // A character whose last bytes are still on their way waits for them.
    if (auto fault = find_utf8_fault(pending_bytes_)) {
        std::string_view rest = std::string_view(pending_bytes_).substr(fault->index);
        // A fault with a length is a malformed sequence: it is passed over here and left to
        // utf8_lossy, and the search resumes behind it. A fault without a length is a character
        // cut off by the end of the data.
        while (fault && fault->length) {
            rest.remove_prefix(*fault->length);
            fault = find_utf8_fault(rest);
            if (fault) rest = rest.substr(fault->index);
        }
        // For "a" followed by E2 82, two of the euro sign's three bytes, 3 - 2 = 1 byte is decoded
        // now and two stay pending.
        if (fault) complete = pending_bytes_.size() - rest.size();
    }
    lines_ += utf8_lossy(std::string_view(pending_bytes_).substr(0, complete));
    pending_bytes_.erase(0, complete);
}

std::optional<std::string> EventStreamParser::next_content() {
    const auto feed = lines_.find('\n');
    if (feed == lines_.npos) return std::nullopt;
    // Copied because the erase below would invalidate a view into lines_. Trimming also drops the
    // carriage return of a CRLF line end.
    const std::string line(trim_unicode_whitespace(std::string_view(lines_).substr(0, feed)));
    lines_.erase(0, feed + 1);
    // An empty string, unlike nullopt, keeps feed() reading: blank separator lines and other
    // fields are passed over.
    if (!line.starts_with(kEventPrefix)) return std::string();
    const auto payload = trim_unicode_whitespace(std::string_view(line).substr(kEventPrefix.size()));
    // The end marker stops this chunk's lines; the rest waits for the next chunk.
    if (payload == kDoneMarker) return std::nullopt;
    auto event = json_parse(payload);
    // An event that is not valid JSON is skipped without ending the stream.
    if (!event) return std::string();
    return delta_content(*event);
}

TextResult<std::string> stream_chat_completion(const ChatRequest& request, const TokenSink& on_token,
                                               const ChatTimeouts& timeouts) {
    logging::info(kEngineLogTarget, "Sending chat completion request to llama-server on port {} (max_tokens={}, thinking={})",
                  request.port, request.max_tokens, request.thinking);

    platform::HttpRequest http;
    http.method = "POST";
    http.url = std::format("http://127.0.0.1:{}/v1/chat/completions", request.port);
    http.headers = {{"Authorization", "Bearer " + request.api_key}, {"Content-Type", "application/json"}};
    http.body = chat_request_body(request);
    http.connect_timeout = timeouts.connect;
    http.idle_timeout = timeouts.idle;

    ThinkFilter filter(on_token);
    EventStreamParser parser;
    std::string error_body;
    long error_status = 0;  // a failure answer whose body is being read
    platform::HttpClient client;
    // The callback borrows the filter, the parser and the error variables, so they are declared
    // before this call and must outlive it.
    auto head = client.stream(http, [&](const platform::HttpHead& h, std::string_view chunk) {
        if (h.status < 200 || h.status > 299) {
            error_status = h.status;
            error_body.append(chunk);
        } else {
            parser.feed(chunk, [&](std::string_view content) { filter.push(content); });
        }
        return true;
    });
    if (!head) {
        if (head.error().stage == platform::HttpError::Stage::Send)
            return fail_text("Failed to send request to llama-server: " + head.error().message);
        // The status said failure and then its body broke off: the status is what counts.
        if (error_status != 0) return fail_text(std::format("llama-server returned error {}: ", status_text(error_status)));
        return fail_text("Stream error from llama-server: " + head.error().message);
    }
    // Tests the final head rather than error_status, so the result does not depend on a body chunk
    // having arrived.
    if (head->status < 200 || head->status > 299)
        return fail_text(std::format("llama-server returned error {}: {}", status_text(head->status),
                                     decode_body(error_body, head->header("content-type"))));

    log_raw_output_preview(filter.raw());
    // finish() first hands the sink any text still held back, then returns the answer without
    // think blocks. Closing remarks are cut from the returned text only, so the sink may already
    // have received them.
    auto text = strip_trailing_chatter(filter.finish());
    logging::info(kEngineLogTarget, "Generation complete: {} chars", text.size());
    return text;
}

}  // namespace quorvane::summarization
