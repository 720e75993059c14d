#pragma once
// What the benchmarks that compare whole programs share: running a program to
// its end with its wall time, CPU time and peak resident memory, and medians.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvane::bench {

struct ProcessRun {
    double wall_s = 0;
    double cpu_s = 0;      // user + system, the process and its waited-for children
    double peak_mib = 0;   // peak resident set
};

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Starts `args` (looked up on PATH) with its output discarded; the caller
// waits for it with `finish_process`.
inline pid_t start_process(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

namespace detail {

inline ProcessRun process_figures(int status, const rusage& usage, double wall, bool asked) {
    const bool ended_well = WIFEXITED(status) ? WEXITSTATUS(status) == 0 : asked && WTERMSIG(status) == SIGINT;
    if (!ended_well) throw std::runtime_error("a measured program failed");
    auto seconds = [](timeval t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss / 1024.0};
}

inline double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace detail

// Waits for a started process. With `stop_after`, one still running then is
// asked to end (SIGINT, as Ctrl+C would) and its figures are those of its end.
inline ProcessRun finish_process(pid_t pid, std::chrono::steady_clock::time_point started,
                                 std::optional<std::chrono::milliseconds> stop_after = std::nullopt) {
    int status = 0;
    rusage usage{};
    bool asked = false;
    for (;;) {
        const pid_t done = ::wait4(pid, &status, stop_after && !asked ? WNOHANG : 0, &usage);
        if (done < 0) throw std::runtime_error("wait4 failed");
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - started >= *stop_after) {
            ::kill(pid, SIGINT);
            asked = true;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return detail::process_figures(status, usage, detail::seconds_since(started), asked);
}

inline ProcessRun run_process(const std::vector<std::string>& args) {
    const auto started = std::chrono::steady_clock::now();
    return finish_process(start_process(args), started);
}

// Runs the programs side by side, started together, each timed to its own
// end: for runs too long to alternate, a machine whose load changes during
// the run then weighs on every side alike.
inline std::vector<ProcessRun> run_processes_together(const std::vector<std::vector<std::string>>& commands) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const auto& args : commands) pids.push_back(start_process(args));
    std::vector<std::optional<ProcessRun>> runs(pids.size());
    for (std::size_t left = pids.size(); left > 0;) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (runs[i]) continue;
            int status = 0;
            rusage usage{};
            const pid_t done = ::wait4(pids[i], &status, WNOHANG, &usage);
            if (done < 0) throw std::runtime_error("wait4 failed");
            if (done != pids[i]) continue;
            runs[i] = detail::process_figures(status, usage, detail::seconds_since(started), false);
            --left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<ProcessRun> out;
    for (auto& run : runs) out.push_back(*run);
    return out;
}

}  // namespace quorvane::bench
