/*
 * Stores the local API's bearer tokens in the api_tokens table and checks presented ones against
 * it. Reads share one column list and one row converter, so a record has the same shape wherever
 * it comes from. Validation, single or batched, goes through one helper that finds the active
 * token and then stamps its last use; the batch wraps those steps in a single write transaction.
 */
#include "db/api_tokens.hpp"

#include <format>

#include "db/commit_signal.hpp"
#include "db/local_time.hpp"
#include "platform/secure_random.hpp"

namespace quorvane::db {

namespace {

// The column order must match the type list in row_to_api_token and the field order of ApiToken,
// as values are read by position.
constexpr std::string_view kTokenColumns =
    "SELECT id, token, client_name, client_description, is_active, created_at, last_used_at, expires_at "
    "FROM api_tokens";

// The rest must begin with a space, since it is joined directly to the table name.
std::string token_query(std::string_view rest) { return std::string(kTokenColumns) + std::string(rest); }

}  // namespace

// The full token text is included, so the result is as secret as the token and must stay out of
// the log.
Json ApiToken::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["token"] = token;
    j["client_name"] = client_name;
    j["client_description"] = json_opt(client_description);
    j["is_active"] = is_active;
    j["created_at"] = created_at;
    j["last_used_at"] = json_opt(last_used_at);
    j["expires_at"] = json_opt(expires_at);
    return j;
}

// is_active is read as an integer and becomes the record's bool.
TextResult<ApiToken> row_to_api_token(const Row& row) {
    return row.read_as<ApiToken, std::int64_t, std::string, std::string, std::optional<std::string>, std::int32_t,
                       std::string, std::optional<std::string>, std::optional<std::string>>();
}

std::string generate_api_token() {
    // 32 bytes give 64 digits; with the 5-character prefix that is 69, the value of
    // kApiTokenLength.
    return std::string(kApiTokenPrefix) + platform::secure_random_hex(32);
}

Result<std::optional<ApiToken>> get_active_api_token(Database& db) {
    return to_result(db.query_optional_row(token_query(" WHERE is_active = 1 ORDER BY id LIMIT 1"), row_to_api_token));
}

Result<ApiToken> create_api_token(Database& db, std::string_view token, std::string_view client_name,
                                  const std::optional<std::string>& client_description) {
    auto r = db.execute("INSERT INTO api_tokens (token, client_name, client_description) VALUES (?1, ?2, ?3)", token,
                        client_name, client_description);
    if (!r) return fail(AppError::database(std::move(r.error())));
    // The record is assembled here, not read back. The row id belongs to this connection's latest
    // insert, so no other insert may come between the two calls.
    return ApiToken{db.last_insert_rowid(), std::string(token), std::string(client_name), client_description, true,
                    local_rfc3339_now(),    std::nullopt,       std::nullopt};
}

Result<ApiToken> recreate_api_token(Database& db) {
    // A failed delete returns before a new token is made.
    if (auto r = db.execute("DELETE FROM api_tokens"); !r) return fail(AppError::database(std::move(r.error())));
    return create_api_token(db, generate_api_token(), kDefaultTokenClient, std::nullopt);
}

Result<std::vector<ApiToken>> list_api_tokens(Database& db) {
    return to_result(db.query(token_query(" ORDER BY created_at DESC"), row_to_api_token));
}

Status revoke_api_token(Database& db, std::int64_t id) {
    // The row stays listed, but the lookup's is_active = 1 condition no longer matches it.
    return to_status(db.execute("UPDATE api_tokens SET is_active = 0 WHERE id = ?1", id));
}

Status delete_api_token(Database& db, std::int64_t id) {
    return to_status(db.execute("DELETE FROM api_tokens WHERE id = ?1", id));
}

namespace {

// The lookup and the use record of one token, on a connection whose commit
// the caller makes (one statement's own, or a transaction's).
Result<std::optional<ApiToken>> look_up_and_record(Database& db, std::string_view token) {
    // Every protected request runs these two: they stay prepared on the connection.
    static const std::string find_sql = token_query(" WHERE token = ?1 AND is_active = 1");
    // Declared outside the block so that the record outlives the find statement's handle, which
    // goes out of scope before the update is prepared.
    std::optional<ApiToken> found;
    {
        auto find = db.prepare_cached(find_sql);
        if (!find) return fail(AppError::database(std::move(find.error())));
        if (auto b = (*find)->bind_all(token); !b) return fail(AppError::database(std::move(b.error())));
        auto has_row = (*find)->step();
        if (!has_row) return fail(AppError::database(std::move(has_row.error())));
        // No match is a successful empty result, and nothing is written.
        if (!*has_row) return std::optional<ApiToken>();
        auto read = row_to_api_token((*find)->row());
        if (!read) return fail(AppError::database(std::move(read.error())));
        found = std::move(*read);
    }
    auto record = db.prepare_cached("UPDATE api_tokens SET last_used_at = CURRENT_TIMESTAMP WHERE id = ?1");
    if (!record) return fail(AppError::database(std::move(record.error())));
    if (auto r = (*record)->execute(found->id); !r) return fail(AppError::database(std::move(r.error())));
    // Read before the update, so last_used_at still shows the previous use.
    return found;
}

}  // namespace

Result<std::optional<ApiToken>> validate_api_token(Database& db, std::string_view token) {
    // No answer kept between requests shows a token's last use.
    BookkeepingWrites bookkeeping;
    return look_up_and_record(db, token);
}

Result<std::vector<std::optional<ApiToken>>> validate_api_tokens(Database& db, std::span<const std::string> tokens,
                                                                 std::span<const ApiTokenUse> earlier_uses) {
    BookkeepingWrites bookkeeping;
    // The write lock first: a read that has to become a write after another
    // connection's commit would fail at once instead of waiting.
    auto tx = db.write_transaction();
    if (!tx) return fail(AppError::database(std::move(tx.error())));
    if (!earlier_uses.empty()) {
        // The same text as CURRENT_TIMESTAMP, so the two order alike.
        auto record = db.prepare_cached(
            "UPDATE api_tokens SET last_used_at = ?2 WHERE id = ?1 AND (last_used_at IS NULL OR last_used_at < ?2)");
        if (!record) return fail(AppError::database(std::move(record.error())));
        // Text comparison works because the format runs from year down to second at fixed width.
        // With 10:00:05 stored, an earlier use at 10:00:03 the same day changes nothing, while one
        // at 10:00:09 replaces it.
        for (const auto& use : earlier_uses)
            if (auto r = (*record)->execute(use.id, std::format("{:%F %T}", use.at)); !r)
                return fail(AppError::database(std::move(r.error())));
    }
    std::vector<std::optional<ApiToken>> found;
    found.reserve(tokens.size());
    // Results keep the order of the tokens, with an empty entry for one that is unknown or
    // revoked. A token listed twice is looked up twice, and the second record shows the use just
    // stamped by the first.
    for (const auto& token : tokens) {
        auto one = look_up_and_record(db, token);
        // Returning here skips the commit, so the uses already stamped in this batch are not kept.
        if (!one) return fail(std::move(one.error()));
        found.push_back(std::move(*one));
    }
    // The records are handed out only once their uses are committed; a failed commit fails the
    // whole batch.
    if (auto r = tx->commit(); !r) return fail(AppError::database(std::move(r.error())));
    return found;
}

}  // namespace quorvane::db
