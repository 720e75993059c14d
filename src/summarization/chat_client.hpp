#pragma once
// One streamed chat completion from the llama-server child: a system and a
// user message go out, the answer comes back as server-sent events, its
// visible part reaches `on_token` while the model is still writing, and the
// whole answer is returned cleaned (no think blocks, no closing remarks).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "summarization/output_cleanup.hpp"

namespace quorvane::summarization {

struct ChatRequest {
    std::uint16_t port = 0;  // on 127.0.0.1
    std::string api_key;
    std::string system_message;
    std::string user_message;
    std::uint32_t max_tokens = 0;
    // false asks the chat template to leave out the reasoning phase.
    bool thinking = true;
};

// A wedged server must not hold a summary run for ever: a connection that is
// not made in time, or an answer that stops arriving, ends the call.
struct ChatTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds idle{120'000};  // no byte of the answer for this long
};

// The request body: compact JSON with its keys in byte order.
std::string chat_request_body(const ChatRequest& request);

// Splits an event stream into the content pieces of its events. Chunks may
// cut lines and characters anywhere.
class EventStreamParser {
public:
    // Calls `on_content` for each non-empty delta content of the complete
    // lines now buffered.
    template <class F>
    void feed(std::string_view chunk, F&& on_content) {
        append(chunk);
        while (auto content = next_content()) {
            if (!content->empty()) on_content(std::string_view(*content));
        }
    }

private:
    void append(std::string_view chunk);
    // The next line's content (possibly empty for a line that carries none);
    // nothing once no complete line is left or "[DONE]" stopped this chunk.
    std::optional<std::string> next_content();

    std::string pending_bytes_;  // the start of a character cut by the chunk's end
    std::string lines_;          // decoded text not yet split into lines
};

// The cleaned answer, or the error text: "Failed to send request to
// llama-server: …", "llama-server returned error …: …" or "Stream error from
// llama-server: …".
TextResult<std::string> stream_chat_completion(const ChatRequest& request, const TokenSink& on_token,
                                               const ChatTimeouts& timeouts = {});

}  // namespace quorvane::summarization
