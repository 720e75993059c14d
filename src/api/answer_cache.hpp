#pragma once
// Answers of the large read-only routes kept between requests, each with the
// commit count (db/commit_signal) loaded before its reads began. A kept answer
// is served only while that count is unchanged, so any commit of any
// connection of the process (pages, the API, background jobs) retires it.
// Another process writing the database file raises no count: a kept answer is
// also retired once it is a second old, which bounds how long such a change
// can go unseen.
//
// Requests that miss the same answer together wait for one read instead of
// each making its own. Under steady load a kept answer does not age out: the
// first request that finds it past half its life has it read again while it
// is still served.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::api {

class AnswerCache {
public:
    // The answers kept together stay under `max_bytes`; a larger one is not kept.
    explicit AnswerCache(std::size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

    using Clock = std::chrono::steady_clock;

    struct Found {
        std::shared_ptr<const std::string> body;
        bool read_again = false;  // the first finding of it past kReadAgainAfter: the finder has it read again
    };
    // The body kept for `key` at `generation`, if any, and younger than kMaxAge at `now`.
    Found find(std::string_view key, std::uint64_t generation, Clock::time_point now = Clock::now());
    // Keeps `body` for `key` as read at `generation`, starting at `read_at`;
    // answers of older generations, which can never be served again, are dropped.
    void keep(std::string key, std::uint64_t generation, std::shared_ptr<const std::string> body,
              Clock::time_point read_at);

    // Reads a body, or refuses with nullptr.
    using Read = std::function<std::shared_ptr<const std::string>()>;
    // The body kept for `key` at `generation`; else the one another caller is
    // reading for it at that generation, once read; else `read`'s, kept. A
    // caller whose awaited read was refused reads for itself. nullptr when
    // the read this caller made refused.
    std::shared_ptr<const std::string> find_or_read(std::string key, std::uint64_t generation, const Read& read);
    // The same without looking for a kept body first: a read again.
    std::shared_ptr<const std::string> read(std::string key, std::uint64_t generation, const Read& read);

    static constexpr std::size_t kDefaultMaxBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::seconds kMaxAge{1};
    static constexpr std::chrono::milliseconds kReadAgainAfter{500};

private:
    struct Entry {
        std::uint64_t generation;
        std::shared_ptr<const std::string> body;
        Clock::time_point read_at;
        bool reading_again = false;
    };
    struct Reading {
        std::uint64_t generation;
        std::shared_future<std::shared_ptr<const std::string>> body;
    };
    Entry* find_locked(std::string_view key, std::uint64_t generation, Clock::time_point now);
    std::shared_ptr<const std::string> read(std::string key, std::uint64_t generation, const Read& read,
                                            bool find_first);

    const std::size_t max_bytes_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::map<std::string, Reading, std::less<>> reading_;  // reads under way, by key
    std::size_t bytes_ = 0;
};

}  // namespace quorvane::api
