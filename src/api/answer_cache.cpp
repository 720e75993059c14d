#include "api/answer_cache.hpp"

namespace quorvane::api {

std::shared_ptr<const std::string> AnswerCache::find(std::string_view key, std::uint64_t generation,
                                                     Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation || now - it->second.read_at >= kMaxAge)
        return nullptr;
    return it->second.body;
}

void AnswerCache::keep(std::string key, std::uint64_t generation, std::shared_ptr<const std::string> body,
                       Clock::time_point read_at) {
    if (!body || body->size() > max_bytes_) return;
    std::lock_guard lock(mutex_);
    // An answer read before a later commit may arrive after answers read since: it is not kept.
    for (const auto& [k, e] : entries_)
        if (e.generation > generation) return;
    std::erase_if(entries_, [&](const auto& e) {
        const bool drop = e.second.generation < generation || e.first == key;
        if (drop) bytes_ -= e.second.body->size();
        return drop;
    });
    if (bytes_ + body->size() > max_bytes_) {
        entries_.clear();
        bytes_ = 0;
    }
    bytes_ += body->size();
    entries_.emplace(std::move(key), Entry{generation, std::move(body), read_at});
}

}  // namespace quorvane::api
