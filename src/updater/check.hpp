#pragma once
// Asks the update server whether a newer version exists.
#include <optional>

#include "error.hpp"
#include "updater/config.hpp"
#include "updater/manifest.hpp"

namespace quorvane::updater {

// The manifest's offer when its version is strictly greater than the running
// one; nullopt when it is not. Failures are texts for the user.
TextResult<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config);

}  // namespace quorvane::updater
