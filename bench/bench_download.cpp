// Download figures: a 1 GiB file from a loopback HTTPS server through the
// program's downloader (progress events, SHA-256, checks before the rename)
// against `curl -o` fetching the same file from the same server, runs
// alternating; target: ratio of median wall times at most 1.15. Also the
// growth of this process's peak resident memory during one of our downloads:
// the body passes through in chunks, so it stays flat (a few MiB).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_process.hpp"
#include "bench_report.hpp"
#include "models/downloader.hpp"
#include "support/headless_app_handle.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFileMiB = 1024;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Starts the peak resident size over from the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double run_curl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start curl");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
    return seconds_since(start);
}

void BM_DownloadAgainstCurl(benchmark::State& state) {
    test::TempDir dir;
    test::LoopbackHttpServer server;
    test::TrustLoopbackAuthority trust(server.ca_file());
    test::ScriptedResponse big;
    std::string block(kMiB, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    big.parts.push_back({block, kFileMiB});
    server.route("/big.bin", big);

    test::HeadlessAppHandle app(dir.path());
    const auto curl_out = dir.path() / "curl.bin";
    const std::vector<std::string> curl{"curl", "-sS", "--fail", "--cacert", server.ca_file().string(), "-o",
                                        curl_out.string(), server.url("/big.bin")};
    std::vector<double> ours, theirs;
    double peak_growth_mib = 0;
    for (auto _ : state) {
        auto run_ours = [&] {
            reset_peak();
            const long before = status_kib("VmRSS");
            const auto start = std::chrono::steady_clock::now();
            auto r = models::download_file(app, server.url("/big.bin"), dir.path() / "ours", "big.bin", "bench",
                                           std::nullopt);
            ours.push_back(seconds_since(start));
            if (!r) throw std::runtime_error(r.error().text());
            peak_growth_mib = std::max(peak_growth_mib, (status_kib("VmHWM") - before) / 1024.0);
        };
        if (ours.size() % 2 == 0) {
            run_ours();
            theirs.push_back(run_curl(curl));
        } else {
            theirs.push_back(run_curl(curl));
            run_ours();
        }
        if (fs::file_size(dir.path() / "ours" / "big.bin") != kFileMiB * kMiB) throw std::runtime_error("short file");
    }
    state.counters["ours_median_s"] = bench::median(ours);
    state.counters["curl_median_s"] = bench::median(theirs);
    state.counters["ratio_of_medians"] = bench::median(ours) / bench::median(theirs);
    state.counters["peak_rss_growth_MiB"] = peak_growth_mib;
    bench::report_row({"Download of 1 GiB over loopback HTTPS (median of 5)", bench::median(ours), "curl -o",
                       bench::median(theirs), "s", "<= 1.15"});
    state.counters["progress_events"] = static_cast<double>(app.events_named(models::kDownloadProgressEvent).size());
}
BENCHMARK(BM_DownloadAgainstCurl)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
