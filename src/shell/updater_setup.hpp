#pragma once
// The program's self-updater, configured from the build's settings.
#include <memory>

namespace quorvane::updater {
class Updater;
}

namespace quorvane::shell {

// End-to-end tests may name a loopback manifest and its throwaway key in
// QV_TEST_UPDATE_MANIFEST_URL and QV_TEST_UPDATE_PUBLIC_KEY; any other address
// there is refused with a warning and the build's settings stay.
std::shared_ptr<updater::Updater> make_updater();

}  // namespace quorvane::shell
