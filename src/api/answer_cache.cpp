/*
 * Keeps recently read answer bodies in memory and lets callers that miss the same key at once
 * share a single read. Finished bodies sit in entries_, reads under way in reading_, and one mutex
 * guards both maps and the byte count. A miss registers a promise in reading_, runs the reader
 * with the mutex released, and hands a non-null body to keep before the waiters are let go.
 */
#include "api/answer_cache.hpp"

namespace quorvane::api {

AnswerCache::Found AnswerCache::find(std::string_view key, std::uint64_t generation, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto* entry = find_locked(key, generation, now);
    if (entry == nullptr) return {};
    // The flag is set under the lock, so one finder per entry is told. An entry read at 0 ms gives
    // false at 499 ms, true to the first finder from 500 ms on, and is no longer found at 1000 ms.
    const bool again = !entry->reading_again && now - entry->read_at >= kReadAgainAfter;
    if (again) entry->reading_again = true;
    return {entry->body, again};
}

std::shared_ptr<const std::string> AnswerCache::find_or_read(std::string key, std::uint64_t generation,
                                                             const Read& read) {
    return this->read(std::move(key), generation, read, true);
}

std::shared_ptr<const std::string> AnswerCache::read(std::string key, std::uint64_t generation, const Read& read) {
    return this->read(std::move(key), generation, read, false);
}

std::shared_ptr<const std::string> AnswerCache::read(std::string key, std::uint64_t generation, const Read& read,
                                                     bool find_first) {
    std::shared_future<std::shared_ptr<const std::string>> awaited;
    std::promise<std::shared_ptr<const std::string>> mine;
    {
        std::lock_guard lock(mutex_);
        if (find_first)
            if (auto* entry = find_locked(key, generation, Clock::now())) return entry->body;
        auto it = reading_.find(key);
        // A read of another generation is not joined but displaced from the map; its waiters still
        // hold its shared future.
        if (it != reading_.end() && it->second.generation == generation) awaited = it->second.body;
        else reading_.insert_or_assign(key, Reading{generation, mine.get_future().share()});
    }
    if (awaited.valid()) {
        // This blocks the calling thread, so it must stay outside the mutex, which the reading
        // caller needs to finish.
        if (auto body = awaited.get()) return body;
        return read();
    }
    // Whatever way this read ends, those waiting for it are let go, and the
    // entry is dropped unless a read of a later generation took its place.
    struct Finish {
        AnswerCache& cache;
        const std::string& key;
        std::uint64_t generation;
        std::promise<std::shared_ptr<const std::string>>& promise;
        std::shared_ptr<const std::string> body;
        // If read() throws, body is still null here, so the waiters wake and read for themselves.
        ~Finish() {
            {
                std::lock_guard lock(cache.mutex_);
                auto it = cache.reading_.find(key);
                if (it != cache.reading_.end() && it->second.generation == generation) cache.reading_.erase(it);
            }
            promise.set_value(body);
        }
    } finish{*this, key, generation, mine, nullptr};
    // Age counts from the start of the read: a body that took 300 ms to read has 700 ms left.
    const auto read_at = Clock::now();
    finish.body = read();
    if (finish.body) keep(key, generation, finish.body, read_at);
    return finish.body;
}

AnswerCache::Entry* AnswerCache::find_locked(std::string_view key, std::uint64_t generation, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation || now - it->second.read_at >= kMaxAge)
        return nullptr;
    return &it->second;
}

void AnswerCache::keep(std::string key, std::uint64_t generation, std::shared_ptr<const std::string> body,
                       Clock::time_point read_at) {
    if (!body || body->size() > max_bytes_) return;
    std::lock_guard lock(mutex_);
    // An answer read before a later commit may arrive after answers read since: it is not kept.
    for (const auto& [k, e] : entries_)
        if (e.generation > generation) return;
    // Removing the same key too lets the emplace below succeed and keeps bytes_ equal to the sum
    // of the kept sizes.
    std::erase_if(entries_, [&](const auto& e) {
        const bool drop = e.second.generation < generation || e.first == key;
        if (drop) bytes_ -= e.second.body->size();
        return drop;
    });
    // Room is made by emptying the whole cache: with a limit of 16 MiB, 10 kept and 7 arriving
    // leaves just the 7. The size check at the top ensures the new body then fits.
    if (bytes_ + body->size() > max_bytes_) {
        entries_.clear();
        bytes_ = 0;
    }
    bytes_ += body->size();
    entries_.emplace(std::move(key), Entry{generation, std::move(body), read_at});
}

}  // namespace quorvane::api
