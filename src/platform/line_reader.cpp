/*
 * Drains a descriptor on its own thread and hands each text line to a callback. start() puts the
 * stream, the callback and a wake pipe in a heap-allocated Shared, which the thread uses through a
 * raw pointer, so finish() must join before freeing it. run() polls both descriptors and feeds the
 * bytes to a LineSplitter; closing the pipe's write end tells it to take what is left and stop.
 */
#include "platform/line_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quorvane::platform {

namespace {

class LineSplitter {
public:
    explicit LineSplitter(const LineReader::LineHandler& on_line) : on_line_(on_line) {}

    // Keeps an unfinished line between calls: "ab" then "c\nd" delivers "abc" and holds "d". Text
    // beyond kMaxLine is delivered in pieces of that size.
    void push(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto newline = bytes.find('\n');
            // Without a newline, find gives npos, the largest value, so the minimum is all the
            // remaining bytes.
            const auto take = std::min(newline, bytes.size());
            pending_.append(bytes.substr(0, take));
            while (pending_.size() > LineReader::kMaxLine) {
                deliver(std::string_view(pending_).substr(0, LineReader::kMaxLine));
                pending_.erase(0, LineReader::kMaxLine);
            }
            if (newline == std::string_view::npos) return;
            emit();
            bytes.remove_prefix(newline + 1);
        }
    }

    // Delivers a last line that had no newline.
    void end() {
        if (!pending_.empty()) emit();
    }

private:
    void emit() {
        std::string_view line(pending_);
        if (line.ends_with('\r')) line.remove_suffix(1);
        deliver(line);
        pending_.clear();
    }

    // A handler that throws loses that line only: the exception must not end
    // the reader's thread (and the process with it), and draining goes on.
    void deliver(std::string_view line) noexcept {
        try {
            on_line_(line);
        } catch (...) {
        }
    }

    const LineReader::LineHandler& on_line_;
    std::string pending_;
};

}  // namespace

void LineReader::run(Shared& shared) {
    LineSplitter lines(shared.on_line);
    char buffer[8192];
    bool finishing = false;
    // At 8192 bytes a read, that is at most 512 KiB.
    int reads_left = 64;  // after finish(): a bounded drain, even if writing goes on
    for (;;) {
        pollfd fds[2] = {{shared.stream.get(), POLLIN, 0}, {shared.wake_read.get(), POLLIN, 0}};
        // Once asked to finish, only take what is already there.
        const int ready = ::poll(fds, finishing ? 1 : 2, finishing ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // From here on only the stream is polled; the hung-up pipe would otherwise make every poll
        // return at once.
        if (!finishing && (fds[1].revents & (POLLIN | POLLHUP))) finishing = true;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const auto n = ::read(shared.stream.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // end of the stream or a read error
            lines.push(std::string_view(buffer, static_cast<std::size_t>(n)));
            if (finishing && --reads_left == 0) break;
            continue;
        }
        if (finishing && ready == 0) break;
    }
    lines.end();
    shared.stream.reset();
}

std::expected<LineReader, std::error_code> LineReader::start(UniqueFd stream, LineHandler on_line) {
    auto shared = std::make_unique<Shared>();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    shared->wake_read.reset(wake[0]);
    shared->wake_write.reset(wake[1]);
    shared->stream = std::move(stream);
    shared->on_line = std::move(on_line);
    LineReader reader;
    try {
        // The raw pointer stays valid when the unique_ptr moves, as the object itself does not.
        reader.thread_ = std::thread([s = shared.get()] { run(*s); });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code());
    }
    reader.shared_ = std::move(shared);
    return reader;
}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread would terminate the process.
        finish();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

LineReader::~LineReader() { finish(); }

// Blocks until the drain ends, so it must not be called from the line handler, which runs on the
// joined thread. A repeated call does nothing.
void LineReader::finish() {
    if (!thread_.joinable()) return;
    shared_->wake_write.reset();  // the read end reports hang-up
    thread_.join();
    shared_.reset();
}

}  // namespace quorvane::platform
