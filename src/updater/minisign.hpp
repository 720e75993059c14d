#pragma once
// Minisign signatures, checked in process with libsodium. A signature is
// Ed25519 over either the file itself ("Ed", the legacy form) or its
// BLAKE2b-512 digest ("ED", prehashed); a second Ed25519 signature binds the
// trusted comment to the first. Both must verify with the key whose id the
// signature names.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace quorvane::updater {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};

    // The key file's second line: base64 of "Ed", the key id and the key.
    static TextResult<MinisignKey> from_key_line(std::string_view line);
    // The whole two-line key file, base64-encoded (how the program carries its key).
    static TextResult<MinisignKey> from_encoded_file(std::string_view base64_file);
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": over the BLAKE2b-512 digest of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};

    // The text of a .minisig file (four lines).
    static TextResult<MinisignSignature> parse(std::string_view text);
    // That text base64-encoded (how the update manifest carries it).
    static TextResult<MinisignSignature> from_encoded_file(std::string_view base64_file);
};

// The key id as minisign prints it (upper-case hexadecimal, last byte first).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Checks `signature` over the file at `path` with `key`. The error says which
// check failed.
TextResult<void> verify_file(const MinisignKey& key, const MinisignSignature& signature,
                             const std::filesystem::path& path);

}  // namespace quorvane::updater
