/*
 * Turns manifest text into an UpdateOffer, or into an error text at the first member that does not
 * fit. parse_manifest checks the version, the notes and date, then this platform's entry, using
 * one helper for members that may be missing and one for those that may not. The signature is
 * decoded here but not compared with any package; that needs the downloaded file.
 */
#include "updater/manifest.hpp"

#include <format>

#include "json.hpp"

namespace quorvane::updater {
namespace {

std::string invalid(std::string_view what) { return std::format("Invalid update manifest: {}", what); }

// An optional text member: absent, null and "" all count as none.
TextResult<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    // A member of another type is an error, not none: notes set to 5 fails the whole manifest.
    if (!it->is_string()) return fail_text(invalid(std::format("\"{}\" is not text", key)));
    auto text = it->get<std::string>();
    if (text.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(text));
}

// The where text is put before the member's name in the error to tell nested members from
// top-level ones, as in: linux-x86_64: "url" is missing or not text. An empty string gets the same
// error as a missing member.
TextResult<std::string> required_text(const Json& object, std::string_view key, std::string_view where) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return fail_text(invalid(std::format("{}\"{}\" is missing or not text", where, key)));
    return it->get<std::string>();
}

}  // namespace

TextResult<UpdateOffer> parse_manifest(std::string_view text) {
    auto parsed = json_parse(text);
    if (!parsed) return fail_text(invalid(parsed.error().message()));
    const Json& root = *parsed;
    if (!root.is_object()) return fail_text(invalid("not a JSON object"));

    UpdateOffer offer;
    auto version = required_text(root, "version", "");
    if (!version) return fail_text(version.error());
    auto semver = Version::parse(*version);
    if (!semver) return fail_text(invalid(std::format("\"{}\" is not a version", *version)));
    offer.version = std::move(*version);
    offer.parsed_version = std::move(*semver);
    auto notes = optional_text(root, "notes");
    if (!notes) return fail_text(notes.error());
    offer.notes = std::move(*notes);
    auto date = optional_text(root, "pub_date");
    if (!date) return fail_text(date.error());
    offer.date = std::move(*date);

    auto platforms = root.find("platforms");
    if (platforms == root.end() || !platforms->is_object()) return fail_text(invalid("\"platforms\" is missing"));
    auto entry = platforms->find(kPlatformKey);
    // Worded without the invalid-manifest prefix, since a manifest may be well formed and simply
    // not serve this platform.
    if (entry == platforms->end()) return fail_text(std::format("The update has no package for {}", kPlatformKey));
    if (!entry->is_object()) return fail_text(invalid(std::format("\"{}\" is not an object", kPlatformKey)));
    const std::string where = std::format("{}: ", kPlatformKey);
    auto url = required_text(*entry, "url", where);
    if (!url) return fail_text(url.error());
    if (!url->starts_with("https://"))
        return fail_text(invalid(where + "\"url\" is not an https address"));
    offer.url = std::move(*url);
    auto signature = required_text(*entry, "signature", where);
    if (!signature) return fail_text(signature.error());

    auto parsed_sig = MinisignSignature::from_encoded_file(*signature);
    if (!parsed_sig) return fail_text(parsed_sig.error());
    offer.signature = std::move(*parsed_sig);
    return offer;
}

}  // namespace quorvane::updater
