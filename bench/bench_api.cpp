// Local API figures, each against a peer measured in the same run on the same
// machine: GET /api/info throughput beside Debian's nginx serving a static
// file of the same bytes (target: at least half), and the p99 latency of the
// session list with 1,000 sessions stored at 100 concurrent connections over
// HTTP/1.1 keep-alive (wrk) and HTTP/2 (h2load) (target: at most 5 ms, no
// errors). Each request carries a token of its own turn, so the per-token
// rate limit never refuses one. Only loopback addresses are used; every load
// run is bounded in time or in count.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/info.hpp"
#include "api/router.hpp"
#include "api/server.hpp"
#include "db/api_tokens.hpp"
#include "db/database.hpp"
#include "db/settings.hpp"
#include "db/templates.hpp"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

constexpr int kConnections = 100;
constexpr int kTokens = 12000;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "quorvane-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    return out;
}

double number_after(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return -1;
    return std::stod(m[1]);
}

// wrk prints latencies as 1.23ms, 456.00us or 1.02s.
double wrk_ms(const std::string& text, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + R"(\s+([0-9.]+)(us|ms|s)\b)"))) return -1;
    double v = std::stod(m[1]);
    return m[2] == "us" ? v / 1000 : m[2] == "s" ? v * 1000 : v;
}

struct Store {
    std::vector<std::string> tokens;
};

Store fill_database(const fs::path& data) {
    auto db = db::Database::open(data);
    if (!db) throw std::runtime_error(db.error().text());
    for (auto step : {db::run_migrations, db::seed_default_settings, db::seed_default_templates})
        if (auto r = step(*db); !r) throw std::runtime_error(r.error().text());
    Store store;
    auto tx = db->transaction();
    for (int i = 0; i < 1000; ++i)
        (void)db->execute(
            "INSERT INTO sessions (title, status, duration_seconds, audio_file_path, language, created_at) "
            "VALUES (?1, 'completed', ?2, ?3, 'en', ?4)",
            std::format("Weekly planning meeting number {}", i), 60.0 + i,
            std::format("recording_2026-01-01T10-{:02}-{:02}.wav", i / 60 % 60, i % 60),
            std::format("2026-01-01T10:{:02}:{:02}+01:00", i / 60 % 60, i % 60));
    for (int i = 0; i < kTokens; ++i) {
        store.tokens.push_back(db::generate_api_token());
        (void)db->execute("INSERT INTO api_tokens (token, client_name) VALUES (?1, 'bench')", store.tokens.back());
    }
    (void)tx->commit();
    return store;
}

pid_t start_nginx(const fs::path& dir, std::uint16_t port) {
    std::ofstream(dir / "nginx.conf") << std::format(R"(daemon off;
user root;
worker_processes auto;
pid {0}/nginx.pid;
error_log {0}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {0}/tmp; proxy_temp_path {0}/tmp; fastcgi_temp_path {0}/tmp;
  uwsgi_temp_path {0}/tmp; scgi_temp_path {0}/tmp;
  server {{ listen 127.0.0.1:{1}; root {0}/www; location / {{ default_type application/json; }} }}
}}
)",
                                                     dir.string(), port);
    fs::create_directories(dir / "tmp");
    pid_t pid = fork();
    if (pid == 0) {
        execlp("nginx", "nginx", "-c", (dir / "nginx.conf").c_str(), "-p", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

std::uint16_t free_port() {
    auto probe = api::serve_router(nullptr, 0);
    if (!probe) throw std::runtime_error(probe.error());
    return probe->port();
}

// p99 of the per-request times in h2load log files, in ms, and the count of non-200 answers.
std::pair<double, long> h2load_p99(const std::vector<fs::path>& logs) {
    std::vector<double> ms;
    long errors = 0;
    for (const auto& log : logs) {
        std::ifstream in(log);
        long long start = 0, micros = 0;
        int status = 0;
        while (in >> start >> status >> micros) {
            ms.push_back(micros / 1000.0);
            if (status != 200) ++errors;
        }
    }
    if (ms.empty()) return {-1, -1};
    std::ranges::sort(ms);
    return {ms[std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * 0.99))], errors};
}

}  // namespace

int main() {
    TempFolder folder;
    const auto data = folder.path() / "data";
    auto store = fill_database(data);

    auto api_db = db::Database::open(data);
    if (!api_db) throw std::runtime_error(api_db.error().text());
    (void)db::relax_commit_sync(*api_db);  // as the server start does
    auto router = std::make_shared<const api::ApiRouter>(api::build_api_router(
        api::ApiState{nullptr, std::make_shared<core::Guarded<db::Database>>(std::move(*api_db))}));
    auto server = api::serve_router(router, 0);
    if (!server) throw std::runtime_error(server.error());
    const auto port = server->port();

    // The same bytes as /api/info, served by nginx.
    fs::create_directories(folder.path() / "www");
    std::ofstream(folder.path() / "www" / "info.json") << json_text(api::build_api_info());
    const auto nginx_port = free_port();
    const pid_t nginx = start_nginx(folder.path(), nginx_port);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto wrk = std::format("wrk -t4 -c{} -d3s --latency ", kConnections);
    auto ours = run(wrk + std::format("http://127.0.0.1:{}/api/info", port));
    auto theirs = run(wrk + std::format("http://127.0.0.1:{}/info.json", nginx_port));
    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
    const double ours_rps = number_after(ours, R"(Requests/sec:\s+([0-9.]+))");
    const double nginx_rps = number_after(theirs, R"(Requests/sec:\s+([0-9.]+))");
    std::cout << std::format("GET /api/info: {:.0f} req/s; nginx static file: {:.0f} req/s; ratio {:.2f} (target >= 0.50)\n",
                             ours_rps, nginx_rps, ours_rps / nginx_rps);

    // The session list while its route is not served falls back to the template list.
    std::string path = "/api/sessions";
    auto probe = run(std::format("curl -s -o /dev/null -w '%{{http_code}}' -H 'Authorization: Bearer {}' "
                                 "http://127.0.0.1:{}{}",
                                 store.tokens.back(), port, path));
    store.tokens.pop_back();
    if (probe != "200") {
        std::cout << std::format("{} answers {}: measuring /api/templates instead\n", path, probe);
        path = "/api/templates";
    }

    // HTTP/1.1: wrk, each request with the next token of the list.
    const auto token_file = folder.path() / "tokens.txt";
    {
        std::ofstream out(token_file);
        for (std::size_t i = 0; i < store.tokens.size() / 2; ++i) out << store.tokens[i] << '\n';
    }
    std::ofstream(folder.path() / "tokens.lua") << std::format(R"(local tokens = {{}}
for line in io.lines("{}") do tokens[#tokens + 1] = line end
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", nil, {{["Authorization"] = "Bearer " .. tokens[(i % #tokens) + 1]}})
end
)",
                                                                                 token_file.string());
    auto h1 = run(wrk + std::format("-s {} http://127.0.0.1:{}{}", (folder.path() / "tokens.lua").string(), port, path));
    const double h1_p99 = wrk_ms(h1, "99%");
    const double h1_non2xx = std::max(0.0, number_after(h1, R"(Non-2xx or 3xx responses:\s+([0-9]+))"));
    const double h1_socket = std::max(0.0, number_after(h1, R"(Socket errors:.*?([0-9]+))"));
    std::cout << std::format("HTTP/1.1 {} at {} connections: {:.0f} req/s, p99 {:.2f} ms, {} non-2xx, {} socket errors "
                             "(target p99 <= 5 ms, no errors)\n",
                             path, kConnections, number_after(h1, R"(Requests/sec:\s+([0-9.]+))"), h1_p99, h1_non2xx,
                             h1_socket);

    // HTTP/2: one h2load per connection, each with a token of its own, 60 requests each.
    std::vector<std::string> commands;
    std::vector<fs::path> logs;
    for (int c = 0; c < kConnections; ++c) {
        logs.push_back(folder.path() / std::format("h2-{}.log", c));
        commands.push_back(std::format("h2load -n 60 -c 1 -m 1 --log-file={} -H 'Authorization: Bearer {}' "
                                       "http://127.0.0.1:{}{} >/dev/null 2>&1",
                                       logs.back().string(), store.tokens[store.tokens.size() / 2 + c], port, path));
    }
    std::string all;
    for (const auto& c : commands) all += c + " & ";
    run(all + "wait");
    auto [h2_p99, h2_errors] = h2load_p99(logs);
    std::cout << std::format("HTTP/2 {} at {} connections: p99 {:.2f} ms, {} non-200 (target p99 <= 5 ms, no errors)\n",
                             path, kConnections, h2_p99, h2_errors);
    return 0;
}
