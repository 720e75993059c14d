/*
 * Reads and writes settings through three commands and checks that values travel as plain strings.
 * Seeded defaults serve as the expected answers on a fresh database; updates are then read back
 * singly and as a whole map. The last two tests break the table and then the lock, which give
 * different error texts.
 */
#include <gtest/gtest.h>

#include "core/app_fixture.hpp"

namespace quorvane {
namespace {

class SettingsCommands : public test::AppTest {};

TEST_F(SettingsCommands, FreshDatabaseAnswersTheSeededValues) {
    auto all = call("get_settings");
    ASSERT_TRUE(all.ok);
    ASSERT_EQ(all.value.size(), std::size(db::kDefaultSettings));
    for (const auto& [key, value] : db::kDefaultSettings) {
        EXPECT_EQ(all.value[std::string(key)], value) << key;
        auto one = call("get_setting", {{"key", key}});
        ASSERT_TRUE(one.ok);
        EXPECT_EQ(one.value, value) << key;
    }
    // An unknown key is answered with null, not with an error.
    auto missing = call("get_setting", {{"key", "no_such_key"}});
    ASSERT_TRUE(missing.ok);
    EXPECT_TRUE(missing.value.is_null());
}

TEST_F(SettingsCommands, UpdateStoresAnyKeyAndValueAsGiven) {
    // time_format and setup_completed are seeded, brand_new and empty are not, so four updates add
    // two rows to the defaults.
    for (auto [key, value] : {std::pair{"brand_new", "x"}, std::pair{"time_format", "12h"}, std::pair{"empty", ""},
                              std::pair{"setup_completed", "false"}}) {
        auto r = call("update_setting", {{"key", key}, {"value", value}});
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.value.is_null());
        auto read = call("get_setting", {{"key", key}});
        // Comparing JSON text keeps the string "false" apart from the boolean false.
        EXPECT_EQ(json_text(read.value), json_text(Json(value))) << key;
    }
    auto all = call("get_settings");
    EXPECT_EQ(all.value.size(), std::size(db::kDefaultSettings) + 2);
    EXPECT_EQ(all.value["brand_new"], "x");

    auto refused = call("update_setting", {{"key", "time_format"}, {"value", 12}});
    EXPECT_EQ(refused.error(),
              "invalid args `value` for command `update_setting`: invalid type: integer `12`, expected a string");
    // The refused number left the value from the loop in place.
    EXPECT_EQ(call("get_setting", {{"key", "time_format"}}).value, "12h");
    EXPECT_EQ(call("get_setting").error(),
              "invalid args `key` for command `get_setting`: command get_setting missing required key key");
}

TEST_F(SettingsCommands, StorageFailuresCarryTheDatabasePrefix) {
    exec("DROP TABLE settings");
    // The arguments fit each command, so the error comes from the missing table and not from
    // argument checks.
    for (auto [name, args] : {std::pair{"get_setting", Json{{"key", "a"}}}, std::pair{"get_settings", Json::object()},
                              std::pair{"update_setting", Json{{"key", "a"}, {"value", "b"}}}})
        EXPECT_EQ(call(name, args).error(), "Database error: no such table: settings") << name;
}

TEST_F(SettingsCommands, PoisonedDatabaseLockFailsEveryReaderAndWriter) {
    poison_db();
    // get_sessions is listed too because it takes the same database lock.
    for (auto [name, args] : {std::pair{"get_setting", Json{{"key", "a"}}}, std::pair{"get_settings", Json::object()},
                              std::pair{"update_setting", Json{{"key", "a"}, {"value", "b"}}},
                              std::pair{"get_sessions", Json::object()}})
        EXPECT_EQ(call(name, args).error(), "poisoned lock: another task failed inside") << name;
    // Commands that need no database go on working.
    EXPECT_TRUE(call("check_permissions").ok);
    EXPECT_TRUE(call("get_log_directory").ok);
}

}  // namespace
}  // namespace quorvane
