/*
 * Reads minisign keys and signatures and checks a file against them with libsodium. Both can
 * arrive as base64 of a small text file, whose lines in turn hold base64 of binary records, so
 * decoding then happens twice. verify_file makes three checks in order: the key ids agree, the
 * signature fits the file, and the global signature fits the signature together with the trusted
 * comment. Success needs all three.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <format>
#include <optional>
#include <span>
#include <vector>

#include "platform/file_io.hpp"

namespace quorvane::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 1 when the library was already initialised, so only a negative value is a
// failure. The static is set once even with several threads calling.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are set to be ignored, so a space or line break stops the decoding. With an
    // end pointer given, libsodium reports such a stop through it and not through the result,
    // hence the comparison with the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a small text file; "\r\n" ends a line as "\n" does, and the
// last line may lack its end.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into text, which must outlive them. "a\n\n" gives "a" and an empty line,
    // while "a\n" gives "a" alone, so one final newline does not change the count the parsers
    // test.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto at = text.find('\n');
        auto line = text.substr(0, at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::span<const std::uint8_t> from) {
    std::copy_n(from.begin(), N, out.begin());
}

// Feeds the file to `consume` piece by piece.
template <class F>
TextResult<void> read_file(const std::filesystem::path& path, F consume) {
    auto fd = platform::open_file(path, O_RDONLY);
    if (!fd) return fail_text(std::format("Cannot read the update package: {}", fd.error().text()));
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        auto n = platform::read_up_to(fd->get(), buffer);
        if (!n) return fail_text(std::format("Cannot read the update package: {}", n.error()));
        if (*n == 0) return {};
        consume(std::span<const std::uint8_t>(buffer.data(), *n));
        // A piece that does not fill the buffer is taken as the last: 2.5 MiB comes as 1, 1 and
        // 0.5 MiB. A file of exactly 1 MiB ends at the empty read above instead.
        if (*n < buffer.size()) return {};
    }
}

}  // namespace

TextResult<MinisignKey> MinisignKey::from_key_line(std::string_view line) {
    auto bytes = decode_base64(line);
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of Ed25519 key.
    if (!bytes || bytes->size() != 42) return fail_text("Invalid update public key: not a minisign key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return fail_text("Invalid update public key: unsupported signature algorithm");
    MinisignKey key;
    copy_into(key.key_id, std::span(*bytes).subspan(2, 8));
    copy_into(key.public_key, std::span(*bytes).subspan(10, 32));
    return key;
}

TextResult<MinisignKey> MinisignKey::from_encoded_file(std::string_view base64_file) {
    auto file = decode_base64(base64_file);
    if (!file) return fail_text("Invalid update public key: not base64 text");
    const std::string text(file->begin(), file->end());
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return fail_text("Invalid update public key: not a minisign key file");
    return from_key_line(lines[1]);
}

TextResult<MinisignSignature> MinisignSignature::parse(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail_text("Invalid update signature: not a minisign signature");
    auto sig = decode_base64(lines[1]);
    // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    if (!sig || sig->size() != 74) return fail_text("Invalid update signature: malformed signature line");
    MinisignSignature out;
    if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
        return fail_text("Invalid update signature: unsupported signature algorithm");
    // D marks a signature over the file's hash, d one over the file itself; verify_file chooses
    // its path by this.
    out.prehashed = (*sig)[1] == 'D';
    copy_into(out.key_id, std::span(*sig).subspan(2, 8));
    copy_into(out.signature, std::span(*sig).subspan(10, 64));
    // Kept without its prefix, because the global signature covers only the text after it.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return fail_text("Invalid update signature: malformed trusted comment signature");
    copy_into(out.global_signature, *global);
    return out;
}

TextResult<MinisignSignature> MinisignSignature::from_encoded_file(std::string_view base64_file) {
    auto file = decode_base64(base64_file);
    if (!file) return fail_text("Invalid update signature: not base64 text");
    return parse(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    std::string out;
    // Walks the bytes from last to first, so 01 02 03 04 05 06 07 08 prints as 0807060504030201.
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += std::format("{:02X}", *it);
    return out;
}

TextResult<void> verify_file(const MinisignKey& key, const MinisignSignature& signature,
                             const std::filesystem::path& path) {
    if (!sodium_ready()) return fail_text("Cannot verify the update signature: libsodium failed to start");
    // Comparing ids gives a clear message for the wrong key but proves nothing; the proof is the
    // signature check below.
    if (signature.key_id != key.key_id)
        return fail_text(std::format("Update signature was made with another key (key id {}, expected {})",
                                     key_id_text(signature.key_id), key_id_text(key.key_id)));

    int verified = -1;
    if (signature.prehashed) {
        crypto_generichash_state state;
        // An unkeyed BLAKE2b hash of 64 bytes, fed piece by piece, so on this path the package is
        // never held in memory whole.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        auto read = read_file(path, [&](std::span<const std::uint8_t> piece) {
            crypto_generichash_update(&state, piece.data(), piece.size());
        });
        if (!read) return read;
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state, digest.data(), digest.size());
        verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                               key.public_key.data());
    } else {
        // The legacy form signs the file itself, which Ed25519 needs whole.
        std::vector<std::uint8_t> whole;
        auto read = read_file(path, [&](std::span<const std::uint8_t> piece) {
            whole.insert(whole.end(), piece.begin(), piece.end());
        });
        if (!read) return read;
        verified = crypto_sign_verify_detached(signature.signature.data(), whole.data(), whole.size(),
                                               key.public_key.data());
    }
    if (verified != 0) return fail_text("Update signature does not match the package");

    // The signed message is the 64 signature bytes followed by the comment, so a comment of 20
    // bytes makes 84. This binds the comment to this signature: neither can be swapped alone.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.public_key.data()) != 0)
        return fail_text("Update signature's trusted comment does not verify");
    return {};
}

}  // namespace quorvane::updater
