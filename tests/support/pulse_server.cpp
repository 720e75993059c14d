/*
 * Runs a private pulseaudio daemon for a test. The constructor writes a startup script and a
 * cleaned environment, spawns the daemon with both, points PULSE_SERVER at its socket and polls
 * the application's own device query until the script has taken effect. The destructor puts the
 * variable back and stops the child, which happens before the temporary folder member is
 * destroyed.
 */
#include "support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/audio_devices.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace quorvane::test {

PulseServer::PulseServer() {
    const auto runtime = dir_ / "runtime";
    const auto home = dir_ / "home";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(home);
    // XDG_RUNTIME_DIR has to belong to its owner alone, while create_directories leaves the mode
    // to the umask.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto socket = runtime / "native";
    {
        // The inner scope closes the stream, so the script is complete on disk before the daemon
        // reads it.
        std::ofstream script(dir_ / "server.pa");
        script << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n"
               << "load-module module-null-sink sink_name=qv_speakers sink_properties=device.description=Speakers\n"
               << "load-module module-null-sink sink_name=qv_mic_feed format=s32le rate=48000 sink_properties=device.description=MicFeed\n"
               << "load-module module-remap-source source_name=qv_mic master=qv_mic_feed.monitor "
                  "source_properties='device.description=\"Test Microphone\"'\n"
               << "load-module module-sine sink=qv_mic_feed frequency=440\n"
               << "load-module module-sine sink=qv_speakers frequency=1000\n"
               << "set-default-sink qv_speakers\n"
               << "set-default-source qv_mic\n";
    }

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        // Inherited entries are dropped, not just followed by new ones: with two entries of one
        // name, a lookup usually finds the first.
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("PULSE_"))
            continue;
        env_text.emplace_back(entry);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    env_text.push_back("PULSE_RUNTIME_PATH=" + runtime.string());
    std::vector<char*> envp;
    // These pointers refer into env_text, so they are taken once it has stopped growing; a later
    // push_back could leave them dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                  "--system=false", "--use-pid-file=false", "--log-target=stderr",
                                  "-F", (dir_ / "server.pa").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto log_path = (dir_ / "pulse.log").string();
    // The child runs these actions in order: stdout opens the log, then stderr is duplicated from
    // it. Swapped, stderr would stay on the parent's stream.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified; -1 keeps the destructor from signalling a
        // stranger, and ready_ stays false.
        pid_ = -1;
        return;
    }

    if (const char* current = std::getenv("PULSE_SERVER")) previous_server_ = current;
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    // The default source is set on the script's last line, so seeing qv_mic means the lines before
    // it have run. A timeout leaves ready_ false and does not throw.
    ready_ = wait_until(
        [] {
            auto source = platform::audio_devices()->default_input_device();
            return source && source->handle == "qv_mic";
        },
        std::chrono::seconds(20));
}

PulseServer::~PulseServer() {
    if (previous_server_)
        ::setenv("PULSE_SERVER", previous_server_->c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child and makes sure it has stopped writing before its folder goes.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string PulseServer::log() const {
    std::ifstream in(dir_ / "pulse.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quorvane::test
