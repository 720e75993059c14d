#pragma once
// Bearer tokens of the local HTTP API. Token texts are secrets: they are shown
// on the settings page and stored as made, but never written to the log.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "json.hpp"

namespace quorvane::db {

inline constexpr std::string_view kApiTokenPrefix = "qvtk_";
inline constexpr std::size_t kApiTokenLength = 69;  // prefix + 64 hexadecimal digits
inline constexpr std::string_view kDefaultTokenClient = "Quorvane";

struct ApiToken {
    std::int64_t id = 0;
    std::string token;
    std::string client_name;
    std::optional<std::string> client_description;
    bool is_active = true;
    std::string created_at;
    std::optional<std::string> last_used_at;
    std::optional<std::string> expires_at;

    Json to_json() const;
    bool operator==(const ApiToken&) const = default;
};

// Columns: id, token, client_name, client_description, is_active, created_at,
// last_used_at, expires_at.
TextResult<ApiToken> row_to_api_token(const Row& row);

// A new token text: the prefix and the lower-case hexadecimal form of 32 bytes
// from the system's secure random generator.
std::string generate_api_token();

// The active token with the lowest id.
Result<std::optional<ApiToken>> get_active_api_token(Database& db);
// Stores a token; the record returned carries the local creation time as RFC 3339.
Result<ApiToken> create_api_token(Database& db, std::string_view token, std::string_view client_name,
                                  const std::optional<std::string>& client_description);
// Deletes every token, then stores one new token for the client "Quorvane".
Result<ApiToken> recreate_api_token(Database& db);
// Every token, revoked ones included, newest first.
Result<std::vector<ApiToken>> list_api_tokens(Database& db);
// Marks the token with that id revoked; an unknown id changes nothing.
Status revoke_api_token(Database& db, std::int64_t id);
// Deletes the token with that id; an unknown id changes nothing.
Status delete_api_token(Database& db, std::int64_t id);
// The matching active token as read before this use, which it records; absent
// when no active token has exactly this text.
Result<std::optional<ApiToken>> validate_api_token(Database& db, std::string_view token);
// A use of the token with id `id` at `at`, admitted earlier and recorded now.
struct ApiTokenUse {
    std::int64_t id = 0;
    std::chrono::sys_seconds at;
};
// validate_api_token for each token in turn, after recording `earlier_uses`
// (never moving a token's last use back in time), everything by one commit.
// A failure fails them all and records none.
Result<std::vector<std::optional<ApiToken>>> validate_api_tokens(Database& db, std::span<const std::string> tokens,
                                                                 std::span<const ApiTokenUse> earlier_uses = {});

}  // namespace quorvane::db
