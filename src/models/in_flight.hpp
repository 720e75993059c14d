#pragma once
// Work that must not run twice at once in this process: two downloads into
// one partial file, two installs into one folder. A claim is held for the
// length of the work and released when dropped.
#include <optional>
#include <string>

namespace quorvane::models {

class InFlightClaim {
public:
    // nullopt while another claim on `key` is held.
    static std::optional<InFlightClaim> acquire(std::string key);

    InFlightClaim(InFlightClaim&& other) noexcept;
    InFlightClaim& operator=(InFlightClaim&& other) noexcept;
    InFlightClaim(const InFlightClaim&) = delete;
    InFlightClaim& operator=(const InFlightClaim&) = delete;
    ~InFlightClaim();

private:
    explicit InFlightClaim(std::string key) : key_(std::move(key)) {}
    void release();
    std::optional<std::string> key_;
};

}  // namespace quorvane::models
