#pragma once
// A private PulseAudio server for one test: no hardware, a null sink
// "Speakers" as the default output playing 1 kHz, and "Test Microphone" (a
// remapped monitor of another null sink that plays 440 Hz, in 32-bit samples at
// 48 kHz, as many sound cards deliver) as the default
// source. Its own socket and runtime folder keep parallel tests apart; the
// process's PULSE_SERVER points at it while it lives.
#include <sys/types.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace quorvane::test {

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return ready_; }
    // The server's own log, for failure messages.
    std::string log() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::optional<std::string> previous_server_;
};

}  // namespace quorvane::test
