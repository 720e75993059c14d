/*
 * Keeps a process-wide set of the keys being worked on, guarded by a mutex. acquire adds a key or
 * reports it taken, and the claim's destructor removes it again.
 */
#include "models/in_flight.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace quorvane::models {
namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::string, std::less<>> keys;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::optional<InFlightClaim> InFlightClaim::acquire(std::string key) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.keys.insert(key).second) return std::nullopt;
    return InFlightClaim(std::move(key));
}

// Moving an optional leaves the source engaged, so exchange empties it; otherwise the temporary in
// acquire would release the key as it is destroyed.
InFlightClaim::InFlightClaim(InFlightClaim&& other) noexcept : key_(std::exchange(other.key_, std::nullopt)) {}

InFlightClaim& InFlightClaim::operator=(InFlightClaim&& other) noexcept {
    // Without this test, self-assignment would release the claim's own key.
    if (this != &other) {
        release();
        key_ = std::exchange(other.key_, std::nullopt);
    }
    return *this;
}

InFlightClaim::~InFlightClaim() { release(); }

void InFlightClaim::release() {
    if (!key_) return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.keys.erase(*key_);
    key_.reset();
}

}  // namespace quorvane::models
