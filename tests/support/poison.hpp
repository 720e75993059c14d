#pragma once
// Marks a lock of the application's kind the way a task that fails while
// holding it does.
#include <stdexcept>

#include "core/guarded.hpp"

namespace quorvane::test {

template <class T>
void poison(core::Guarded<T>& guarded) {
    try {
        auto held = guarded.lock();
        throw std::runtime_error("task failed inside");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace quorvane::test
