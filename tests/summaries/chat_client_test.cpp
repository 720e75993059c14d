// The streamed chat client against a scripted fake server: the fake gives the
// exact streams, errors and stalls the real llama-server cannot give on demand.
#include <gtest/gtest.h>

#include "summarization/chat_client.hpp"
#include "summary_support.hpp"
#include "support/test_paths.hpp"

using namespace quorvane;
using namespace quorvane::summarization;
using namespace std::chrono_literals;

namespace {

// The pieces and the result are kept apart because a stream can deliver text and still end in an
// error.
struct Outcome {
    std::vector<std::string> pieces;
    TextResult<std::string> result;
};

// Overwrites the port and key of the request with those of the fake, so callers can leave them
// blank. The sink copies each piece into a string, because a string_view does not keep its bytes
// alive.
Outcome chat(const test::FakeChatServer& server, ChatRequest request = {}, ChatTimeouts timeouts = {}) {
    Outcome out{{}, std::string()};
    request.port = server.info.port;
    request.api_key = server.info.api_key;
    const TokenSink sink = [&](std::string_view piece) { out.pieces.emplace_back(piece); };
    out.result = stream_chat_completion(request, sink, timeouts);
    return out;
}

ChatRequest request(std::string system, std::string user, std::uint32_t max_tokens, bool thinking = true) {
    return {0, "", std::move(system), std::move(user), max_tokens, thinking};
}

// A chunk the fake sends byte for byte, even when it is not valid UTF-8 alone.
Json hex_chunk(std::string_view bytes) {
    std::string hex;
    // Taken as unsigned, a byte from 00 to ff gives exactly two digits: C3 A9 becomes "c3a9".
    for (unsigned char c : bytes) hex += std::format("{:02x}", c);
    return Json{{"hex", hex}};
}

// Leaves out the line feed, so the caller decides how the line ends and where it is cut.
std::string event(const std::string& content) {
    return "data: " + json_text(Json{{"choices", Json::array({Json{{"delta", Json{{"content", content}}}}})}});
}

}  // namespace

TEST(ChatClient, SendsTheBodyInKeyOrderAndStreamsThePieces) {
    test::FakeChatServer server(Json::array({test::fake_tokens({"Hello", " world"}),
                                             test::fake_tokens({"<think>plan", "</think>Shown"})}));
    server.wait_ready();

    auto plain = chat(server, request("sys \"q\"", "usr\n", 7, false));
    ASSERT_TRUE(plain.result) << plain.result.error();
    EXPECT_EQ(*plain.result, "Hello world");
    EXPECT_EQ(plain.pieces, (std::vector<std::string>{"Hello", " world"}));

    // The open and close tags come in different tokens. The reasoning between them reaches neither
    // the sink nor the result.
    auto thinking = chat(server, request("s", "u", 9));
    EXPECT_EQ(thinking.result.value_or(""), "Shown");
    EXPECT_EQ(thinking.pieces, std::vector<std::string>{"Shown"});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].first, "Bearer " + server.info.api_key);
    // The keys come out in alphabetical order. Turning thinking off is what adds
    // chat_template_kwargs; the body checked next has thinking on and lacks that key.
    EXPECT_EQ(json_text(requests[0].second),
              R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":7,"messages":[{"content":"sys \"q\"",)"
              R"("role":"system"},{"content":"usr\n","role":"user"}],"repeat_penalty":1.1,"stream":true,)"
              R"("temperature":0.2})");
    EXPECT_EQ(chat_request_body(request("s", "u", 9)),
              R"({"max_tokens":9,"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],)"
              R"("repeat_penalty":1.1,"stream":true,"temperature":0.2})");
}

TEST(ChatClient, ReadsEventLinesCutAnywhere) {
    // "é" is C3 A9: its two bytes arrive in two chunks.
    const std::string split_char_event = event("caf\u00e9!") + "\n";
    // find gives the offset of C3, and adding 1 puts the cut between the two bytes.
    const auto cut = split_char_event.find("\xc3") + 1;
    // The first six chunks must give no piece and must not end the stream: a comment, an event
    // name, a data line with no blank after the colon, a delta without content, text that is not
    // JSON and an empty choices list. The substr(6) takes off "data: " so that the prefix can be
    // written again without its blank.
    Json chunks = Json::array({
        ": comment line\n",
        "event: message\n",
        "data:" + event("no blank").substr(6) + "\n",
        "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n",
        "data: not json\n",
        "data: {\"choices\":[]}\n",
        event("one") + "\r\n\r\n",
        event(" two").substr(0, 20),  // a line cut in two, its line feed in the next chunk
        event(" two").substr(20) + "\n",
        hex_chunk(split_char_event.substr(0, cut)),
        hex_chunk(split_char_event.substr(cut)),
        event(" <th") + "\n" + event("ink>hidden</think> end") + "\n",
        "data: [DONE]\n",
        event("after done, never read"),  // no line feed before the body ends
    });
    test::FakeChatServer server(Json::array({Json{{"chunks", chunks}}}));
    server.wait_ready();
    auto out = chat(server, request("s", "u", 5));
    ASSERT_TRUE(out.result) << out.result.error();
    // The blank before "<th" goes out at once while "<th" is held back as a possible tag, so it is
    // a piece of its own. Together with " end" it leaves two blanks in the result.
    EXPECT_EQ(out.pieces, (std::vector<std::string>{"one", " two", "caf\u00e9!", " ", " end"}));
    EXPECT_EQ(*out.result, "one twocaf\u00e9!  end");
}

TEST(ChatClient, ReportsErrorAnswersBrokenStreamsStallsAndRefusals) {
    // The answers pair with the cases below by position. Byte E9 is "é" in ISO-8859-1, so the
    // error text must be converted from the declared charset. The last two break off or stall
    // after one piece has gone out.
    test::FakeChatServer server(Json::array({
        Json{{"status", 503}, {"body", "busy"}},
        Json{{"status", 599}, {"body", ""}},
        Json{{"status", 500}, {"body_hex", "e9"}, {"content_type", "text/plain; charset=ISO-8859-1"}},
        Json{{"tokens", {"kept", " lost"}}, {"close_after", 2}},
        Json{{"tokens", {"slow"}}, {"stall_after", 2}},
    }));
    server.wait_ready();
    // Only the start of the message is compared, because the cause that follows a broken stream is
    // not fixed here.
    struct Case {
        std::string expected_prefix;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"llama-server returned error 503 Service Unavailable: busy", {}},
        {"llama-server returned error 599 <unknown status code>: ", {}},
        {"llama-server returned error 500 Internal Server Error: \u00e9", {}},
        {"Stream error from llama-server: ", {"kept"}},
        {"Stream error from llama-server: no data received for 1 seconds", {"slow"}},
    };
    for (const auto& c : cases) {
        // The idle limit of one second keeps the stall short, and it is the number the last case
        // expects in its message.
        auto out = chat(server, request("s", "u", 5), {.connect = 2s, .idle = 1s});
        ASSERT_FALSE(out.result) << c.expected_prefix;
        EXPECT_TRUE(out.result.error().starts_with(c.expected_prefix)) << out.result.error();
        // Pieces forwarded before the failure stay delivered; the error comes in addition to them.
        EXPECT_EQ(out.pieces, c.pieces) << c.expected_prefix;
    }

    // Nothing listens on the port once the server is stopped.
    (*server.guarded.lock())->stop();
    // server.info still holds the old port after the stop, so the request goes to a port that was
    // open a moment ago.
    auto refused = chat(server, request("s", "u", 5));
    ASSERT_FALSE(refused.result);
    EXPECT_TRUE(refused.result.error().starts_with("Failed to send request to llama-server: ")) << refused.result.error();
}

TEST(ChatClient, AServerThatNeverAnswersEndsAtTheIdleLimit) {
    // The stand-in accepts connections and never answers: not even a response head.
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "bin");
    // Gives the script the name llama-server inside the folder that is passed to start().
    std::filesystem::create_symlink(std::filesystem::path(QV_SOURCE_DIR) / "tests/llm/standin-llama-server",
                                    dir.path() / "bin" / "llama-server");
    std::ofstream(dir.path() / "hang.txt") << "hang\n";
    core::Guarded<LlamaServer> guarded;
    auto info = (*guarded.lock())->start(dir.path() / "hang.txt", dir.path() / "bin", 2048);
    ASSERT_TRUE(info) << info.error().text();
    // Without this wait the call could be refused before the child listens, and the test would see
    // a connection error instead of the idle limit.
    ASSERT_TRUE(test::wait_listening(info->port));
    const TokenSink sink = [](std::string_view) {};
    const auto started = std::chrono::steady_clock::now();
    auto r = stream_chat_completion({info->port, info->api_key, "s", "u", 5, true}, sink, {.connect = 2s, .idle = 1s});
    ASSERT_FALSE(r);
    // The same limit is worded by how far the call came: with no response head it is a failed
    // request, while a stall after the first piece is a stream error.
    EXPECT_EQ(r.error(), "Failed to send request to llama-server: no data received for 1 seconds");
    // A wide bound: the limits are two seconds and one, so a slow machine still passes but a call
    // that hangs does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}
