#pragma once
// One row of the benchmark report. When QV_BENCH_REPORT names a file (as
// `make bench` does), every measure appends one JSON line to it, and the
// report table at the end of the run is printed from those lines. Without it
// the row is only printed, so a benchmark program still runs on its own.
#include <cstdio>
#include <cstdlib>
#include <format>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::bench {

struct BenchRow {
    std::string measure;    // "Transcription, 600 s recording, wall time"
    double ours = 0;        // our figure, in `unit`
    std::string peer_name;  // what ran beside it in the same invocation: "whisper-cli"
    double peer = 0;        // its figure, in `unit`
    std::string unit;       // "s", "ms", "MiB", "req/s", "%"
    std::string goal;       // the goal on the ratio ours / peer: "<= 1.05", ">= 0.50"
};

inline void report_row(const BenchRow& row) {
    const double ratio = row.peer != 0 ? row.ours / row.peer : 0;
    std::cout << std::format("REPORT {}: {:.4g} {} vs {} {:.4g} {} → ratio {:.3f} (goal {})\n", row.measure, row.ours,
                             row.unit, row.peer_name, row.peer, row.unit, ratio, row.goal);
    const char* path = std::getenv("QV_BENCH_REPORT");
    if (!path || !*path) return;
    const nlohmann::json line = {{"measure", row.measure}, {"ours", row.ours},   {"peer_name", row.peer_name},
                                 {"peer", row.peer},       {"unit", row.unit},   {"ratio", ratio},
                                 {"goal", row.goal}};
    if (std::FILE* f = std::fopen(path, "a")) {
        const std::string text = line.dump() + "\n";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace quorvane::bench
