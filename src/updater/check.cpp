/*
 * Fetches the update manifest into memory under a size limit and compares its version with the
 * running one. check_for_update parses the running version before it touches the network, then
 * passes the fetched text to parse_manifest. The outcome is an offer, an empty optional when
 * nothing newer exists, or an error text.
 */
#include "updater/check.hpp"

#include <format>

#include "platform/http_client.hpp"

namespace quorvane::updater {
namespace {

TextResult<std::string> fetch_manifest(const UpdaterConfig& config) {
    platform::HttpRequest request;
    request.url = config.manifest_url;
    request.headers = {{"Accept", "application/json"}};
    request.connect_timeout = config.download_limits.connect_timeout;
    request.timeout = config.manifest_timeout;
    request.https_only = true;

    std::string body;
    bool too_large = false;
    std::optional<long> bad_status;
    platform::HttpClient client;
    auto head = client.stream(
        request,
        [&](const platform::HttpHead&, std::string_view chunk) {
            // Tested before appending, so the body never grows past the limit: with 1048576 bytes
            // allowed and 1048000 held, a chunk of 576 is taken and one of 577 is refused. The
            // assignment sets the flag and its negation returns false.
            if (body.size() + chunk.size() > config.max_manifest_bytes) return !(too_large = true);
            body.append(chunk);
            return true;
        },
        [&](const platform::HttpHead& head) {
            if (head.status >= 200 && head.status <= 299) return true;
            bad_status = head.status;
            return false;
        });
    // The flags set by the callbacks are checked before head, so a refused status or size is
    // reported as such and not as a failed transfer.
    if (bad_status)
        return fail_text(std::format("Update manifest request failed with status: {}",
                                     platform::status_line_text(*bad_status)));
    if (too_large)
        return fail_text(std::format("Update manifest is larger than {} bytes", config.max_manifest_bytes));
    if (!head) return fail_text(std::format("Update manifest request failed: {}", head.error().message));
    return body;
}

}  // namespace

TextResult<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config) {
    auto current = Version::parse(config.current_version);
    if (!current) return fail_text(std::format("Invalid running version: {}", config.current_version));
    auto text = fetch_manifest(config);
    if (!text) return fail_text(std::move(text.error()));
    auto offer = parse_manifest(*text);
    if (!offer) return fail_text(std::move(offer.error()));
    if (config.loopback_only && !platform::is_loopback_url(offer->url))
        return fail_text(std::format("Update package address {} refused: the test manifest may only name loopback",
                                     offer->url));
    // An equal version is no offer either: 1.2.0 against a running 1.2.0 gives an empty optional.
    if (offer->parsed_version <= *current) return std::optional<UpdateOffer>();
    return std::optional<UpdateOffer>(std::move(*offer));
}

}  // namespace quorvane::updater
