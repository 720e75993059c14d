/*
 * Keeps one process-wide set of session ids, guarded by a mutex, in which an id is present while
 * its transcription is claimed. A claim's held_ tells whether that object owns an entry. Moving
 * empties the source, so a single object erases the id.
 */
#include "commands/transcription_claim.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace quorvane::commands {
namespace {

struct Claims {
    std::mutex mutex;
    std::set<std::int64_t> sessions;
};

Claims& claims() {
    static Claims c;
    return c;
}

}  // namespace

TranscriptionClaim::TranscriptionClaim(TranscriptionClaim&& other) noexcept
    : held_(std::exchange(other.held_, std::nullopt)), session_id_(other.session_id_) {}

TranscriptionClaim& TranscriptionClaim::operator=(TranscriptionClaim&& other) noexcept {
    if (this != &other) {
        // Gives up the claim held so far, which would otherwise stay in the set for good.
        release();
        held_ = std::exchange(other.held_, std::nullopt);
        session_id_ = other.session_id_;
    }
    return *this;
}

TranscriptionClaim::~TranscriptionClaim() { release(); }

void TranscriptionClaim::release() noexcept {
    if (!held_) return;
    auto& c = claims();
    std::lock_guard lock(c.mutex);
    c.sessions.erase(*std::exchange(held_, std::nullopt));
}

std::optional<TranscriptionClaim> claim_transcription(std::int64_t session_id) {
    auto& c = claims();
    std::lock_guard lock(c.mutex);
    if (!c.sessions.insert(session_id).second) return std::nullopt;
    TranscriptionClaim claim(session_id);
    // The constructor leaves held_ empty; without this the destructor would release nothing.
    claim.held_ = session_id;
    return claim;
}

}  // namespace quorvane::commands
