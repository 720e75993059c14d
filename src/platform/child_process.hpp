#pragma once
// Child processes started from an argument vector (never through a shell),
// with their standard streams chosen one by one. A child only inherits its
// standard streams: every other descriptor of this program stays closed in it.
// It runs in a process group of its own, so killing it also ends whatever it
// started. Dropping a ChildProcess that still runs kills and reaps it: no
// child outlives its handle and none is left a zombie.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.hpp"

namespace quorvane::platform {

// Makes writes to a closed pipe or socket fail with EPIPE instead of ending
// this process. Children get the default disposition back.
void ignore_sigpipe();

enum class ChildStream {
    Inherit,  // shares this program's stream
    Discard,  // /dev/null
    Pipe,     // a pipe whose other end this program holds
};

struct ChildSpec {
    std::filesystem::path program;        // run as given, never searched for
    std::vector<std::string> arguments;   // after the program's own name
    std::vector<std::string> environment; // "NAME=value" entries, the child's whole environment
    ChildStream input = ChildStream::Inherit;   // Pipe is not offered for input
    ChildStream output = ChildStream::Inherit;
    ChildStream error = ChildStream::Inherit;
};

class ChildProcess {
public:
    // The error is the system's reason why the program did not start.
    static std::expected<ChildProcess, std::error_code> spawn(const ChildSpec& spec);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // This program's ends of the pipes asked for (empty when none or taken).
    UniqueFd take_output() { return std::move(output_); }
    UniqueFd take_error() { return std::move(error_); }

    // Without waiting: no value while the child runs; its wait status once it
    // has ended (it is reaped then). The error is the system's reason.
    std::expected<std::optional<int>, std::error_code> poll_exit();

    // Waits for the child to end on its own; returns its wait status.
    std::expected<int, std::error_code> wait();

    // Kills the child and its process group, then waits for it without a time
    // limit. Failures are ignored: a child that already ended counts as done.
    void kill_and_wait();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    pid_t pid_ = -1;
    bool reaped_ = true;
    UniqueFd output_;
    UniqueFd error_;
};

// This program's environment as "NAME=value" entries.
std::vector<std::string> current_environment();
// Replaces the entry for `name` (or adds one).
void set_environment_variable(std::vector<std::string>& environment, std::string_view name,
                              std::string_view value);
// Removes every entry whose name satisfies `drop`.
void remove_environment_variables(std::vector<std::string>& environment,
                                  const std::function<bool(std::string_view name)>& drop);

// The first executable regular file called `name` in the absolute folders of
// this program's PATH.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

}  // namespace quorvane::platform
