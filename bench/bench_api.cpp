// Local API figures, each beside a peer measured in the same run on the same
// machine, and reported as rows of the benchmark report:
// - GET /api/info throughput beside Debian's nginx serving a static file of
//   the same bytes (goal: at least half);
// - the p99 latency of the session list with 1,000 sessions stored, at 100
//   concurrent connections over HTTP/1.1 keep-alive (wrk) and HTTP/2 (h2load)
//   (goal: at most 5 ms, no errors);
// - the p99 latency of the context of a session with 3,000 segments and 5
//   summaries at 50 connections (goal: at most 10 ms, no errors).
// The latency peer is nginx serving our own answer's bytes as a static file
// under the same load, so a busy machine shows in both figures. Every load run
// follows a one-second warm-up against the same address. Each request carries
// a token of its own turn, so the per-token rate limit never refuses one. Only
// loopback addresses are used; every load run is bounded in time or in count.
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

#include "bench_report.hpp"
#include "api/api_state.hpp"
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
constexpr int kContextConnections = 50;
constexpr int kTokens = 30000;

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
    std::int64_t context_session = 0;
};

// Tokens taken in turn from the store, each handed out once.
class TokenSupply {
public:
    explicit TokenSupply(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}
    std::vector<std::string> take(std::size_t n) {
        if (n > tokens_.size() - next_) throw std::runtime_error("out of tokens");
        std::vector<std::string> out(tokens_.begin() + next_, tokens_.begin() + next_ + n);
        next_ += n;
        return out;
    }

private:
    std::vector<std::string> tokens_;
    std::size_t next_ = 0;
};

double load_average() {
    double load[1] = {-1};
    (void)::getloadavg(load, 1);
    return load[0];
}

struct WrkFigures {
    double rps = -1;
    double p99_ms = -1;
    double errors = 0;  // non-2xx answers and socket errors
};

WrkFigures wrk_figures(const std::string& out) {
    WrkFigures f;
    f.rps = number_after(out, R"(Requests/sec:\s+([0-9.]+))");
    f.p99_ms = wrk_ms(out, "99%");
    f.errors = std::max(0.0, number_after(out, R"(Non-2xx or 3xx responses:\s+([0-9]+))"));
    std::smatch m;
    static const std::regex socket(R"(Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+))");
    if (std::regex_search(out, m, socket))
        for (int i = 1; i <= 4; ++i) f.errors += std::stod(m[i]);
    return f;
}

// wrk at `connections` for `seconds` on `url`, after a one-second warm-up;
// with `tokens`, each request carries the next of them.
WrkFigures wrk_run(const fs::path& dir, const std::string& url, int connections, int seconds,
                   const std::vector<std::string>& tokens = {}) {
    std::string script;
    if (!tokens.empty()) {
        static int files = 0;
        const auto token_file = dir / std::format("tokens-{}.txt", files);
        const auto lua = dir / std::format("tokens-{}.lua", files++);
        {
            std::ofstream out(token_file);
            for (const auto& t : tokens) out << t << '\n';
        }
        std::ofstream(lua) << std::format(R"(local tokens = {{}}
for line in io.lines("{}") do tokens[#tokens + 1] = line end
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", nil, {{["Authorization"] = "Bearer " .. tokens[(i % #tokens) + 1]}})
end
)",
                                          token_file.string());
        script = std::format("-s {} ", lua.string());
    }
    const int threads = std::min(4, connections);
    run(std::format("wrk -t{} -c{} -d1s {}{}", threads, connections, script, url));
    return wrk_figures(run(std::format("wrk -t{} -c{} -d{}s --latency {}{}", threads, connections, seconds, script, url)));
}

// Our answer's bytes at `path`, fetched once with `token`, kept as a static file for nginx.
void copy_answer(const fs::path& file, std::uint16_t port, const std::string& path, const std::string& token) {
    auto code = run(std::format("curl -s -o {} -w '%{{http_code}}' -H 'Authorization: Bearer {}' http://127.0.0.1:{}{}",
                                file.string(), token, port, path));
    if (code != "200") throw std::runtime_error(std::format("{} answers {}", path, code));
}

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
    // The context session: 3,000 segments of about a sentence each, and 5 summaries.
    (void)db->execute(
        "INSERT INTO sessions (title, status, duration_seconds, audio_file_path, language, created_at) "
        "VALUES ('Quarterly review', 'completed', 9000.0, 'recording_2025-12-31T09-00-00.wav', 'en', "
        "'2025-12-31T09:00:00+01:00')");
    store.context_session = db->last_insert_rowid();
    for (int i = 0; i < 3000; ++i)
        (void)db->execute(
            "INSERT INTO segments (session_id, speaker_label, start_time_ms, end_time_ms, text, confidence) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 0.93)",
            store.context_session, std::format("Speaker {}", i % 4 + 1), i * 3000, i * 3000 + 2900,
            std::format("This is sentence number {} of the quarterly review, about budgets and plans.", i));
    for (int i = 0; i < 5; ++i)
        (void)db->execute(
            "INSERT INTO summaries (session_id, template_id, template_name, content, model_used, "
            "generation_duration_ms) VALUES (?1, NULL, 'Meeting notes', ?2, 'bench-model', 1200)",
            store.context_session, std::string(2000, 'a' + i));
    for (int i = 0; i < kTokens; ++i) {
        store.tokens.push_back(db::generate_api_token());
        (void)db->execute("INSERT INTO api_tokens (token, client_name) VALUES (?1, 'bench')", store.tokens.back());
    }
    (void)tx->commit();
    return store;
}

pid_t start_nginx(const fs::path& dir, std::uint16_t port, std::uint16_t h2_port) {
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
  server {{ listen 127.0.0.1:{2}; http2 on; root {0}/www; location / {{ default_type application/json; }} }}
}}
)",
                                                     dir.string(), port, h2_port);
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

struct H2Figures {
    double p99_ms = -1;
    long errors = -1;  // non-200 answers
    // For telling a slow start from a slow steady state: each connection's
    // first request (its token new, its connection just made) apart from the rest.
    double first_p50_ms = -1, first_max_ms = -1, later_p99_ms = -1;
};

double percentile(std::vector<double> ms, double p) {
    if (ms.empty()) return -1;
    std::ranges::sort(ms);
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * p))];
}

// The figures of h2load log files, one per connection, in ms.
H2Figures h2load_figures(const std::vector<fs::path>& logs) {
    std::vector<double> all, first, later;
    long errors = 0;
    for (const auto& log : logs) {
        std::ifstream in(log);
        std::vector<std::pair<long long, double>> requests;  // start, ms
        long long start = 0, micros = 0;
        int status = 0;
        while (in >> start >> status >> micros) {
            requests.emplace_back(start, micros / 1000.0);
            if (status != 200) ++errors;
        }
        std::ranges::sort(requests);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            all.push_back(requests[i].second);
            (i == 0 ? first : later).push_back(requests[i].second);
        }
    }
    if (all.empty()) return {};
    return {percentile(all, 0.99), errors, percentile(first, 0.5), percentile(first, 1.0), percentile(later, 0.99)};
}

// h2load at kConnections processes, one connection and one token each, 60
// requests each.
H2Figures h2load_run(const fs::path& dir, const std::string& url, const std::vector<std::string>& tokens) {
    static int runs = 0;
    std::vector<fs::path> logs;
    std::string all;
    for (int c = 0; c < kConnections; ++c) {
        logs.push_back(dir / std::format("h2-{}-{}.log", runs, c));
        all += std::format("h2load -n 60 -c 1 -m 1 --log-file={} -H 'Authorization: Bearer {}' {} >/dev/null 2>&1 & ",
                           logs.back().string(), tokens.at(c), url);
    }
    ++runs;
    run(all + "wait");
    return h2load_figures(logs);
}

}  // namespace

int main() {
    TempFolder folder;
    const auto dir = folder.path();
    const auto data = dir / "data";
    auto store = fill_database(data);
    TokenSupply tokens(std::move(store.tokens));

    auto api_db = db::Database::open(data);
    if (!api_db) throw std::runtime_error(api_db.error().text());
    (void)db::relax_commit_sync(*api_db);  // as the server start does
    auto router = std::make_shared<const api::ApiRouter>(
        api::build_api_router(api::make_api_state(nullptr, std::move(*api_db))));
    auto server = api::serve_router(router, 0);
    if (!server) throw std::runtime_error(server.error());
    const auto ours = std::format("http://127.0.0.1:{}", server->port());

    // nginx serves the same bytes as each measured answer.
    const auto www = dir / "www";
    fs::create_directories(www);
    std::ofstream(www / "info.json") << json_text(api::build_api_info());
    const auto sessions_path = std::string("/api/sessions");
    const auto context_path = std::format("/api/sessions/{}/context", store.context_session);
    copy_answer(www / "sessions.json", server->port(), sessions_path, tokens.take(1).front());
    copy_answer(www / "context.json", server->port(), context_path, tokens.take(1).front());
    const auto nginx_port = free_port();
    const auto nginx_h2_port = free_port();
    const pid_t nginx = start_nginx(dir, nginx_port, nginx_h2_port);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto peer = std::format("http://127.0.0.1:{}", nginx_port);
    const auto peer_h2 = std::format("http://127.0.0.1:{}", nginx_h2_port);
    std::cout << std::format("Load average at start: {:.1f} on {} cores\n", load_average(),
                             std::thread::hardware_concurrency());

    const auto info = wrk_run(dir, ours + "/api/info", kConnections, 3);
    const auto info_peer = wrk_run(dir, peer + "/info.json", kConnections, 3);
    bench::report_row({"GET /api/info throughput, 100 connections", info.rps, "nginx static file", info_peer.rps,
                       "req/s", ">= 0.50"});

    // Each of these runs gets tokens of its own, each used far fewer than 60 times.
    const auto list = wrk_run(dir, ours + sessions_path, kConnections, 3, tokens.take(12000));
    const auto list_peer = wrk_run(dir, peer + "/sessions.json", kConnections, 3);
    std::cout << std::format("HTTP/1.1 {}: {:.0f} req/s, p99 {:.2f} ms, {} errors; nginx {:.0f} req/s, p99 {:.2f} ms\n",
                             sessions_path, list.rps, list.p99_ms, list.errors, list_peer.rps, list_peer.p99_ms);
    bench::report_row({std::format("GET /api/sessions p99, 1,000 sessions, HTTP/1.1, 100 connections ({} errors)",
                                   list.errors),
                       list.p99_ms, "nginx same bytes", list_peer.p99_ms, "ms", "ours <= 5 ms, no errors"});

    const auto h2 = h2load_run(dir, ours + sessions_path, tokens.take(kConnections));
    const auto h2_peer = h2load_run(dir, peer_h2 + "/sessions.json", tokens.take(kConnections));
    std::cout << std::format("HTTP/2 {}: p99 {:.2f} ms, {} non-200; nginx p99 {:.2f} ms, {} non-200\n", sessions_path,
                             h2.p99_ms, h2.errors, h2_peer.p99_ms, h2_peer.errors);
    for (const auto& [name, f] : {std::pair{"ours", h2}, std::pair{"nginx", h2_peer}})
        std::cout << std::format("  {}: first request of each connection p50 {:.2f} ms, max {:.2f} ms; "
                                 "later requests p99 {:.2f} ms\n",
                                 name, f.first_p50_ms, f.first_max_ms, f.later_p99_ms);
    bench::report_row({std::format("GET /api/sessions p99, 1,000 sessions, HTTP/2, 100 connections ({} errors)",
                                   h2.errors),
                       h2.p99_ms, "nginx same bytes", h2_peer.p99_ms, "ms", "ours <= 5 ms, no errors"});

    const auto context = wrk_run(dir, ours + context_path, kContextConnections, 3, tokens.take(12000));
    const auto context_peer = wrk_run(dir, peer + "/context.json", kContextConnections, 3);
    std::cout << std::format("HTTP/1.1 context: {:.0f} req/s, p99 {:.2f} ms, {} errors; nginx {:.0f} req/s, p99 {:.2f} ms\n",
                             context.rps, context.p99_ms, context.errors, context_peer.rps, context_peer.p99_ms);
    bench::report_row({std::format("GET /api/sessions/{{id}}/context p99, 3,000 segments, 5 summaries, 50 connections "
                                   "({} errors)",
                                   context.errors),
                       context.p99_ms, "nginx same bytes", context_peer.p99_ms, "ms", "ours <= 10 ms, no errors"});

    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
    std::cout << std::format("Load average at end: {:.1f}\n", load_average());
    return 0;
}
