/*
 * Keeps the result of the latest successful check and installs from it. check() stores its offer
 * under the lock; download_and_install() needs that stored result, so a successful check must come
 * first.
 */
#include "updater/updater.hpp"

#include "updater/check.hpp"

namespace quorvane::updater {

TextResult<std::optional<UpdateOffer>> Updater::check() {
    auto offer = check_for_update(config_);
    if (offer) {
        std::lock_guard lock(mutex_);
        last_check_ = *offer;
    }
    return offer;
}

TextResult<void> Updater::download_and_install(const ProgressSink& progress) {
    std::optional<UpdateOffer> offer;
    {
        std::lock_guard lock(mutex_);
        // The outer optional is empty before the first successful check, the inner one when that
        // check found nothing newer.
        if (!last_check_) return fail_text("No update has been checked");
        if (!*last_check_) return fail_text("No update available");
        offer = **last_check_;
    }
    // exchange returns the old value, so of two simultaneous callers only one sees false and goes
    // on.
    if (installing_.exchange(true)) return fail_text("An update is already being installed");
    auto result = updater::download_and_install(config_, *offer, progress);
    installing_ = false;
    return result;
}

Json offer_json(const std::optional<UpdateOffer>& offer, std::string_view current_version) {
    if (!offer) return Json(nullptr);
    return Json{{"version", offer->version},
                {"currentVersion", std::string(current_version)},
                {"notes", json_opt(offer->notes)},
                {"date", json_opt(offer->date)}};
}

}  // namespace quorvane::updater
