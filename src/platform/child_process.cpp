/*
 * Starts children with posix_spawn and keeps each one's process number until its exit status is
 * collected. spawn prepares attributes, stream actions, arguments and environment, and hands over
 * a handle only once the child exists. From then on reaped_ decides what may be done: while it is
 * false the number is surely this child's and may be waited for or signalled; once true it is left
 * alone. The remaining functions edit "NAME=value" lists for ChildSpec::environment and search
 * PATH for a program.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ranges>
#include <system_error>

extern char** environ;

namespace quorvane::platform {
namespace {

// The posix_spawn family returns its error number instead of setting errno, so the number is
// passed in.
std::unexpected<std::error_code> system_error(int error) {
    return std::unexpected(std::error_code(error, std::system_category()));
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    // Destroying an object whose init failed is undefined, so each flag is set only after its init
    // succeeded.
    bool attr_ok = false;
    bool actions_ok = false;
    ~SpawnSetup() {
        if (actions_ok) posix_spawn_file_actions_destroy(&actions);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
};

// An entry without "=" counts as all name, since find then gives npos.
std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const ChildSpec& spec) {
    ignore_sigpipe();
    SpawnSetup setup;
    if (int rc = posix_spawnattr_init(&setup.attr)) return system_error(rc);
    setup.attr_ok = true;
    if (int rc = posix_spawn_file_actions_init(&setup.actions)) return system_error(rc);
    setup.actions_ok = true;

    // Signals this program ignores or blocks (SIGPIPE above all) must not stay
    // ignored or blocked in the child; its own process group lets a kill reach
    // everything it starts.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    // Group 0 makes the child's own process number its group number, which kill_and_wait relies on
    // when it signals -pid_.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    // The values set above take effect only when their flags are given here.
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    UniqueFd output_read, error_read, output_write, error_write;
    // Returns 0 or an error number. The open and dup2 steps are only recorded here; they run
    // later, in the child. Only the pipe itself is made at once.
    auto plan = [&](ChildStream mode, int target, int null_flags, UniqueFd& parent_end,
                    UniqueFd& child_end) -> int {
        switch (mode) {
            case ChildStream::Inherit: return 0;
            case ChildStream::Discard:
                return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", null_flags, 0);
            case ChildStream::Pipe: {
                int fds[2];
                // Close-on-exec keeps both ends out of other children started meanwhile. The dup2
                // copy on the target does not carry the flag, so it survives into this child.
                if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
                parent_end.reset(fds[0]);
                child_end.reset(fds[1]);
                return posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
            }
        }
        return EINVAL;
    };
    // plan gives the parent the reading end, which is the wrong direction for standard input. With
    // Pipe refused here, the two unused descriptors below stay empty.
    if (spec.input == ChildStream::Pipe) return system_error(EINVAL);
    UniqueFd unused_read, unused_write;
    if (int rc = plan(spec.input, STDIN_FILENO, O_RDONLY, unused_read, unused_write))
        return system_error(rc);
    if (int rc = plan(spec.output, STDOUT_FILENO, O_WRONLY, output_read, output_write))
        return system_error(rc);
    if (int rc = plan(spec.error, STDERR_FILENO, O_WRONLY, error_read, error_write))
        return system_error(rc);
    // Descriptors opened elsewhere without close-on-exec must not leak either.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) return system_error(rc);

    // argv and envp hold bare pointers into this string and into spec, so these must stay alive
    // and unchanged until posix_spawn returns. Both arrays must end with a null pointer.
    const std::string program = spec.program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : spec.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : spec.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data()))
        return system_error(rc);

    ChildProcess child(pid);
    // A new handle counts as reaped. Clearing the flag makes it responsible for the child:
    // dropping it from here on kills the child.
    child.reaped_ = false;
    // Only the reading ends move into the handle. A writing end held open in this process would
    // keep a reader from seeing the end of the output.
    child.output_ = std::move(output_read);
    child.error_ = std::move(error_read);
    return child;
}

// The source is left with reaped_ true, so its destructor signals nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first, which blocks until it is reaped. Without the
        // self-check, assigning a handle to itself would kill its own child.
        kill_and_wait();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, true);
        output_ = std::move(other.output_);
        error_ = std::move(other.error_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill_and_wait(); }

// The value is the raw wait status, to be read with WIFEXITED and its kin: on Linux exit code 3
// arrives as 3 << 8 = 768. After the status has been handed out once, further calls give ECHILD.
std::expected<std::optional<int>, std::error_code> ChildProcess::poll_exit() {
    if (reaped_) return system_error(ECHILD);
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // With WNOHANG, 0 means that the child is still running.
    if (rc == 0) return std::optional<int>{};
    if (rc < 0) {
        const int error = errno;
        // Someone else reaped it: the number may already name another process.
        if (error == ECHILD) reaped_ = true;
        return system_error(error);
    }
    reaped_ = true;
    return std::optional<int>{status};
}

std::expected<int, std::error_code> ChildProcess::wait() {
    if (reaped_) return system_error(ECHILD);
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int error = errno;
        if (error == ECHILD) reaped_ = true;
        return system_error(error);
    }
    reaped_ = true;
    return status;
}

void ChildProcess::kill_and_wait() {
    // The check matters beyond saving work: a moved-from handle has pid_ -1, and kill(-1, …) would
    // signal every process it is allowed to reach. It also makes a second call harmless. After
    // poll_exit or wait has collected the child, its group is no longer signalled.
    if (!reaped_) {
        // Until it is reaped the child keeps its number, so the group is still ours.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        (void)wait();
    }
    output_.reset();
    error_.reset();
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

void set_environment_variable(std::vector<std::string>& environment, std::string_view name,
                              std::string_view value) {
    // Removing first also clears duplicates, so one entry for the name remains, at the end of the
    // list.
    remove_environment_variables(environment, [&](std::string_view n) { return n == name; });
    environment.push_back(std::string(name) + "=" + std::string(value));
}

void remove_environment_variables(std::vector<std::string>& environment,
                                  const std::function<bool(std::string_view name)>& drop) {
    std::erase_if(environment, [&](const std::string& entry) { return drop(entry_name(entry)); });
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (auto part : std::string_view(path) | std::views::split(':')) {
        // An empty entry, as in "/usr/bin::/bin", gives an empty path and is skipped with the
        // relative ones.
        std::filesystem::path folder(std::string_view(part.begin(), part.end()));
        // Relative entries would make the choice depend on the current folder.
        if (!folder.is_absolute()) continue;
        auto candidate = folder / name;
        std::error_code ec;
        // Folders can pass the X_OK test too, hence the file check. With ec, a folder that cannot
        // be read counts as no match instead of throwing.
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace quorvane::platform
