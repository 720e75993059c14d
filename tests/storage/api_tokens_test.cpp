/*
 * Checks how API tokens are generated, stored, listed, validated and replaced, against a real
 * database supplied by the StorageTest fixture. Tests create tokens through the db functions or
 * insert rows directly, then compare the returned records with what the table holds. Validation
 * both reads a token and records its use, so the order of calls matters: a returned record shows
 * the use before the current one. The batch test relies on its steps running in sequence, since
 * each starts from the times left by the one before.
 */
#include "db/api_tokens.hpp"

#include <regex>
#include <set>

#include "storage_fixture.hpp"

using namespace quorvane;
using namespace quorvane::test;

TEST(ApiTokenText, PrefixAndHexadecimalFromTheSecureGenerator) {
    // Four letters, an underscore and 64 hexadecimal digits make the 69 characters checked below;
    // 64 digits carry 32 bytes.
    const std::regex form("[a-z]{4}_[0-9a-f]{64}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto token = db::generate_api_token();
        EXPECT_EQ(token.size(), 69u);
        EXPECT_TRUE(std::regex_match(token, form)) << token;
        EXPECT_TRUE(token.starts_with(db::kApiTokenPrefix));
        seen.insert(token);
    }
    // The set drops repeats, so a size of 50 means that all 50 tokens differ.
    EXPECT_EQ(seen.size(), 50u);
}

TEST_F(StorageTest, ActiveTokenCreationAndListing) {
    // Having no active token is a successful result holding an empty optional, not an error.
    EXPECT_EQ(db::get_active_api_token(db).value(), std::nullopt);
    auto first = db::create_api_token(db, "qvtk_first", "Client", std::string("scripts"));
    ASSERT_TRUE(first) << first.error().text();
    auto second = db::create_api_token(db, "qvtk_second", "Other", std::nullopt);
    ASSERT_TRUE(second);

    // The record made in memory carries local RFC 3339 time; the row holds the database's UTC form.
    EXPECT_TRUE(std::regex_match(first->created_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
        << first->created_at;
    EXPECT_TRUE(first->is_active);
    EXPECT_EQ(first->last_used_at, std::nullopt);
    // Both tokens are active at this point, and the one created first is returned.
    auto active = db::get_active_api_token(db).value();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, first->id);
    EXPECT_TRUE(std::regex_match(active->created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << active->created_at;
    // The expected text takes created_at from the row read back, because the record returned on
    // creation has another time format. Key order is part of the check, and empty fields are
    // written as null instead of being left out.
    EXPECT_EQ(json_text(active->to_json()),
              std::format(R"({{"id":{},"token":"qvtk_first","client_name":"Client","client_description":"scripts",)"
                          R"("is_active":true,"created_at":"{}","last_used_at":null,"expires_at":null}})",
                          first->id, active->created_at));

    auto duplicate = db::create_api_token(db, "qvtk_first", "Again", std::nullopt);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().text(), "Database error: UNIQUE constraint failed: api_tokens.token");

    // With the first token switched off, the lookup moves on to the second.
    exec("UPDATE api_tokens SET is_active = 0 WHERE id = ?1", first->id);
    EXPECT_EQ(db::get_active_api_token(db).value()->id, second->id);
    EXPECT_EQ(db::list_api_tokens(db).value().size(), 2u);  // revoked ones too
    exec("UPDATE api_tokens SET is_active = 0");
    EXPECT_EQ(db::get_active_api_token(db).value(), std::nullopt);
}

TEST_F(StorageTest, ValidationRecordsTheLastUse) {
    auto token = db::create_api_token(db, "qvtk_abcdef", "Client", std::nullopt).value();
    exec("INSERT INTO api_tokens (token, client_name, is_active) VALUES ('qvtk_revoked', 'Old', 0)");

    // Matching is exact: a change of case or a trailing space is enough to refuse a token, and so
    // is is_active = 0 on a token whose text does match.
    for (std::string_view wrong : {"qvtk_ABCDEF", "", "qvtk_abcdef ", "qvtk_revoked"}) {
        EXPECT_EQ(db::validate_api_token(db, wrong).value(), std::nullopt) << wrong;
    }
    // The near misses above must leave the real token's last use empty.
    EXPECT_EQ(value<std::optional<std::string>>("SELECT last_used_at FROM api_tokens WHERE id = ?1", token.id),
              std::nullopt);

    auto first_use = db::validate_api_token(db, "qvtk_abcdef").value();
    ASSERT_TRUE(first_use);
    // The record shows the state before this check, so a first use reports no earlier one although
    // the row already has its time.
    EXPECT_EQ(first_use->last_used_at, std::nullopt);
    // Read before the second validation, which records a use of its own and may overwrite this
    // value.
    const auto recorded = value<std::optional<std::string>>("SELECT last_used_at FROM api_tokens WHERE id = ?1", token.id);
    ASSERT_TRUE(recorded);
    auto second_use = db::validate_api_token(db, "qvtk_abcdef").value();
    EXPECT_EQ(second_use->last_used_at, recorded);
}

TEST_F(StorageTest, BatchOfChecksIsOneCommitOrNone) {
    exec("INSERT INTO api_tokens (token, client_name) VALUES ('qvtk_a', 'A'), ('qvtk_b', 'B')");
    exec("INSERT INTO api_tokens (token, client_name, is_active) VALUES ('qvtk_off', 'Off', 0)");
    // Reads the stored last use straight from the table, apart from what the batch call returns.
    auto used = [&](std::string_view token) {
        return value<std::optional<std::string>>("SELECT last_used_at FROM api_tokens WHERE token = ?1", token);
    };

    // The same token twice: the second check reads the use the first recorded.
    const std::vector<std::string> batch = {"qvtk_a", "qvtk_off", "qvtk_none", "qvtk_a"};
    auto found = db::validate_api_tokens(db, batch);
    ASSERT_TRUE(found) << found.error().text();
    // Results keep the order and length of the input: unknown and revoked tokens give an empty
    // entry, so callers can match them by index.
    ASSERT_EQ(found->size(), 4u);
    EXPECT_TRUE((*found)[0] && !(*found)[0]->last_used_at);
    EXPECT_FALSE((*found)[1]);
    EXPECT_FALSE((*found)[2]);
    ASSERT_TRUE((*found)[3]);
    EXPECT_EQ((*found)[3]->last_used_at, used("qvtk_a"));
    EXPECT_TRUE(used("qvtk_a"));
    EXPECT_FALSE(used("qvtk_off"));
    EXPECT_TRUE(db::validate_api_tokens(db, {}).value().empty());

    // Uses admitted earlier go in with the batch, as CURRENT_TIMESTAMP writes
    // them, and never move a token's last use back in time.
    using namespace std::chrono;
    const auto a_id = value<std::int64_t>("SELECT id FROM api_tokens WHERE token = 'qvtk_a'");
    const auto b_id = value<std::int64_t>("SELECT id FROM api_tokens WHERE token = 'qvtk_b'");
    const auto at = sys_days{year{2031} / 5 / 6} + 7h + 8min + 9s;
    // Token b has two uses with the older one last, at 06:08:09. The stored 07:08:09 shows that
    // the latest time wins, not the last one in the list.
    const std::vector<db::ApiTokenUse> earlier = {{b_id, at}, {a_id, at}, {b_id, at - 1h}};
    ASSERT_TRUE(db::validate_api_tokens(db, {}, earlier));
    EXPECT_EQ(used("qvtk_b"), "2031-05-06 07:08:09");
    EXPECT_EQ(used("qvtk_a"), "2031-05-06 07:08:09") << "later than the batch's own use above";
    const std::vector<std::string> check_a = {"qvtk_a"};
    // One day before the stored time, so it must be ignored; the check in the same call still
    // reads 2031-05-06.
    const std::vector<db::ApiTokenUse> older = {{a_id, at - 24h}};
    ASSERT_EQ(db::validate_api_tokens(db, check_a, older).value().at(0)->last_used_at, "2031-05-06 07:08:09");

    // A use that cannot be recorded fails the whole batch, and the uses before it are not kept.
    exec("CREATE TEMP TRIGGER refuse_b BEFORE UPDATE ON api_tokens WHEN NEW.token = 'qvtk_b' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Cleared so that a use surviving the rollback would show. The trigger lets this through
    // because it refuses updates of qvtk_b alone.
    exec("UPDATE api_tokens SET last_used_at = NULL WHERE token = 'qvtk_a'");
    const std::vector<std::string> failing = {"qvtk_a", "qvtk_b"};
    auto refused = db::validate_api_tokens(db, failing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Database error: refused");
    // qvtk_a comes first in the batch and could be recorded, yet the refusal of qvtk_b takes its
    // use away again.
    EXPECT_FALSE(used("qvtk_a"));
    // A transaction left open here would make later writes on this connection part of the failed
    // batch.
    EXPECT_FALSE(db.in_transaction());
    // The same rule for uses handed in from earlier, with no tokens to check: the failure for b
    // also undoes the one for a.
    const std::vector<db::ApiTokenUse> failing_use = {{a_id, at}, {b_id, at + 1h}};
    ASSERT_FALSE(db::validate_api_tokens(db, {}, failing_use));
    EXPECT_FALSE(used("qvtk_a"));
}

TEST_F(StorageTest, RecreateLeavesExactlyOneNewToken) {
    auto old = db::create_api_token(db, "qvtk_old", "Client", std::nullopt).value();
    // A revoked row is added so that the count of one below proves inactive tokens are removed as
    // well.
    exec("INSERT INTO api_tokens (token, client_name, is_active) VALUES ('qvtk_revoked', 'Old', 0)");
    auto fresh = db::recreate_api_token(db);
    ASSERT_TRUE(fresh) << fresh.error().text();
    EXPECT_EQ(fresh->client_name, "Quorvane");
    EXPECT_EQ(fresh->client_description, std::nullopt);
    EXPECT_EQ(fresh->token.size(), 69u);
    auto all = db::list_api_tokens(db).value();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].token, fresh->token);
    // The new token gets a higher id and does not take over that of the row it replaces.
    EXPECT_GT(fresh->id, old.id);
    EXPECT_EQ(db::validate_api_token(db, "qvtk_old").value(), std::nullopt);
    EXPECT_TRUE(db::validate_api_token(db, fresh->token).value());
}
