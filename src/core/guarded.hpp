#pragma once
// A value behind a blocking lock that remembers failure: when an exception
// escapes while the lock is held, the lock is released and marked, and every
// later attempt to take it reports the mark for the rest of the process. The
// value stays as the failed holder left it.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::core {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
public:
    // Exclusive access while it lives; marks the lock when it is destroyed by
    // an exception's unwinding.
    class Access {
    public:
        Access(Access&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_at_entry_(other.exceptions_at_entry_) {}
        Access& operator=(Access&&) = delete;
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        ~Access() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_)
                owner_->poisoned_.store(true, std::memory_order_release);
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        T& get() const { return owner_->value_; }

    private:
        friend class Guarded;
        Access(Guarded& owner, std::unique_lock<std::mutex> lock)
            : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Blocks until the lock is free; the error is the poisoned-lock text.
    std::expected<Access, std::string> lock() {
        std::unique_lock guard(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(std::string(kPoisonedLockText));
        return Access(*this, std::move(guard));
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace quorvane::core
