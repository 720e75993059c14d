#pragma once
// Answers of the large read-only routes kept between requests, each with the
// commit count (db/commit_signal) loaded before its reads began. A kept answer
// is served only while that count is unchanged, so any commit of any
// connection of the process (pages, the API, background jobs) retires it.
#include <cstddef>
#include <cstdint>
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

    // The body kept for `key` at `generation`, if any.
    std::shared_ptr<const std::string> find(std::string_view key, std::uint64_t generation) const;
    // Keeps `body` for `key` as read at `generation`; answers of older
    // generations, which can never be served again, are dropped.
    void keep(std::string key, std::uint64_t generation, std::shared_ptr<const std::string> body);

    static constexpr std::size_t kDefaultMaxBytes = 16 * 1024 * 1024;

private:
    struct Entry {
        std::uint64_t generation;
        std::shared_ptr<const std::string> body;
    };
    const std::size_t max_bytes_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::size_t bytes_ = 0;
};

}  // namespace quorvane::api
