#pragma once
// Reads a child's output stream on a thread of its own and hands each line on.
// It keeps draining whatever arrives, so the child never blocks on a full pipe
// and never meets a closed one.
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane::platform {

class LineReader {
public:
    // Called on the reader's thread with each line: the bytes before "\n",
    // without one "\r" just before it. A last line without "\n" is delivered
    // at the end of the stream; a line longer than kMaxLine is delivered in
    // pieces of that size. The handler must not touch the reader; a line whose
    // handler throws is dropped and reading goes on.
    using LineHandler = std::function<void(std::string_view line)>;
    static constexpr std::size_t kMaxLine = 64 * 1024;

    LineReader() = default;
    // The error is the system's reason when the thread cannot be created.
    static std::expected<LineReader, std::error_code> start(UniqueFd stream, LineHandler on_line);

    LineReader(LineReader&&) noexcept = default;
    LineReader& operator=(LineReader&& other) noexcept;
    ~LineReader();

    // Delivers what has already been written, then ends the thread and waits
    // for it, even while something still holds the stream's write end open.
    void finish();

private:
    struct Shared {
        UniqueFd stream;
        UniqueFd wake_read;  // reports hang-up once finish() wants the thread to end
        UniqueFd wake_write;
        LineHandler on_line;
    };
    static void run(Shared& shared);

    std::unique_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace quorvane::platform
