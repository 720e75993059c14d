/*
 * Builds the self-updater from the product version and the path of the running program, lets a
 * test endpoint named in the environment adjust that configuration, and hands the result back as a
 * shared object.
 */
#include "shell/updater_setup.hpp"

#include <QByteArray>

#include "logging/log.hpp"
#include "platform/running_executable.hpp"
#include "shell/app_identity.hpp"
#include "updater/updater.hpp"

namespace quorvane::shell {

std::shared_ptr<updater::Updater> make_updater() {
    const auto& program = platform::running_executable();
    if (!program) logging::warn("quorvane_lib::updater", "Cannot find the program file: {}", program.error().text());
    // An unknown program path does not stop the setup: an empty path goes into the configuration
    // instead.
    auto config = updater::release_config(std::string(kProductVersion), program ? *program : std::filesystem::path());
    const QByteArray url = qgetenv("QV_TEST_UPDATE_MANIFEST_URL");
    if (!url.isEmpty()) {
        const auto refused =
            updater::use_test_endpoint(config, url.toStdString(), qgetenv("QV_TEST_UPDATE_PUBLIC_KEY").toStdString());
        if (refused) logging::warn("quorvane_lib::updater", "{}", *refused);
    }
    return std::make_shared<updater::Updater>(std::move(config));
}

}  // namespace quorvane::shell
