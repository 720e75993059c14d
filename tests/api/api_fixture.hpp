#pragma once
// A headless application with its local API started on a free loopback port.
#include <gtest/gtest.h>

#include "api/http_client.hpp"
#include "api/launch.hpp"
#include "core/app_fixture.hpp"

namespace quorvane::test {

class ApiServerTest : public AppTest {
protected:
    void SetUp() override {
        auto started = api::start_api_server(app, 0);
        ASSERT_TRUE(started) << started.error();
        port = *started->port;
        token = *started->token;
    }
    void TearDown() override { (void)api::stop_api_server(app); }

    std::string bearer() const { return "Authorization: Bearer " + token; }

    std::uint16_t port = 0;
    std::string token;
};

// The same cases over HTTP/1.1 and over HTTP/2 with prior knowledge, on the one port.
class ApiProtocolTest : public ApiServerTest, public ::testing::WithParamInterface<const char*> {
protected:
    HttpReply get(const std::string& path, std::vector<std::string> headers = {}) {
        return curl_get(GetParam(), port, path, std::move(headers));
    }
    HttpReply send(CurlRequest request) { return curl(GetParam(), port, request); }
    // A request with the test token; a body is sent as JSON unless told otherwise.
    HttpReply call(const std::string& method, const std::string& path, std::optional<std::string> body = {},
                   bool json_type = true) {
        std::vector<std::string> headers{bearer()};
        if (body && json_type) headers.push_back("Content-Type: application/json");
        return send({.method = method, .path = path, .headers = headers, .body = body});
    }
};

inline std::string protocol_name(const ::testing::TestParamInfo<const char*>& info) {
    return std::string(info.param) == kHttp1 ? "http1" : "http2";
}

}  // namespace quorvane::test
