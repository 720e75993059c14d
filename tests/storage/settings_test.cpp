/*
 * Checks the key and value settings table and the rules that turn stored text into flags, a port
 * and a clock format. Seeding fills in missing keys and leaves existing ones alone, which the
 * restart test proves by reopening the same directory. The reading rules are tested without a
 * database, on optional text where nullopt stands for a missing key.
 */
#include "db/settings.hpp"

#include "storage_fixture.hpp"

using namespace quorvane;
using namespace quorvane::test;

namespace {

// Turns a read error into an exception, so that nullopt from here can only mean that the key is
// absent.
std::optional<std::string> setting(db::Database& db, std::string_view key) {
    auto r = db::get_setting_value(db, key);
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
}

}  // namespace

TEST_F(StorageTest, SeedWritesTheFifteenDefaults) {
    ASSERT_TRUE(db::seed_default_settings(db));
    auto all = db::get_all_settings(db).value();
    EXPECT_EQ(all.size(), 15u);
    for (const auto& [key, value] : db::kDefaultSettings) EXPECT_EQ(all.at(std::string(key)), value) << key;
    // Written out because the loop above compares the table only with its own source and would not
    // notice a changed default.
    EXPECT_EQ(all.at("global_shortcut_key"), "CmdOrCtrl+Shift+R");
    EXPECT_EQ(all.at("api_port"), "9876");
}

TEST(SettingsSeed, SurvivesRestartsWithoutOverwritingUserValues) {
    TempDir tmp;
    {
        auto db = open_migrated(tmp.path());
        ASSERT_TRUE(db::seed_default_settings(db));
        ASSERT_TRUE(db::upsert_setting(db, "auto_summary", "false"));
        ASSERT_TRUE(db::upsert_setting(db, "input_device", "USB Mic"));
        // A deleted default comes back at the next seeding, while the two changed values stay.
        ASSERT_TRUE(db.execute("DELETE FROM settings WHERE key = 'time_format'"));
    }
    for (int start = 0; start < 2; ++start) {
        auto db = open_migrated(tmp.path());
        ASSERT_TRUE(db::seed_default_settings(db));
        EXPECT_EQ(setting(db, "auto_summary"), "false");
        EXPECT_EQ(setting(db, "input_device"), "USB Mic");
        EXPECT_EQ(setting(db, "time_format"), "24h");
        EXPECT_EQ(db::get_all_settings(db)->size(), 15u);
    }
}

TEST_F(StorageTest, ReadAndUpsertSettings) {
    EXPECT_EQ(setting(db, "never_written"), std::nullopt);
    ASSERT_TRUE(db::upsert_setting(db, "custom_key", "one"));
    ASSERT_TRUE(db::upsert_setting(db, "custom_key", "two"));
    EXPECT_EQ(setting(db, "custom_key"), "two");
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM settings WHERE key = 'custom_key'"), 1);
    ASSERT_TRUE(db::seed_default_settings(db));
    auto all = db::get_all_settings(db).value();
    // The fifteen defaults plus custom_key, which seeding leaves in place.
    EXPECT_EQ(all.size(), 16u);
    EXPECT_EQ(all.at("custom_key"), "two");

    exec("INSERT INTO settings (key, value) VALUES ('number', x'35')");  // TEXT affinity leaves only a blob
    auto not_text = db::get_setting_value(db, "number");
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().text(), "Database error: Invalid column type Blob at index: 0, name: value");
    // One value that is not text fails the reading of the whole table.
    EXPECT_FALSE(db::get_all_settings(db));
}

TEST(SettingReadingRules, FlagsPortsAndClock) {
    using S = std::optional<std::string>;
    EXPECT_TRUE(db::flag_is_on(S("true"), false));
    // Only the exact text "true" turns a flag on. The fallback applies to a missing value, not to
    // an unknown one, so these are off even with a fallback of true.
    for (const char* off : {"TRUE", "True", "1", " true", "true ", "false", ""})
        EXPECT_FALSE(db::flag_is_on(S(off), true)) << off;
    EXPECT_TRUE(db::flag_is_on(std::nullopt, true));
    EXPECT_FALSE(db::flag_is_on(std::nullopt, false));

    // One leading plus sign is accepted, and so is 0. 70000 is above 65535 and gives the default
    // 9876 rather than wrapping to 4464.
    const std::pair<const char*, std::uint16_t> ports[] = {
        {"8080", 8080}, {"+8080", 8080}, {"0", 0},      {"65535", 65535}, {"70000", 9876}, {"-1", 9876},
        {"80a", 9876},  {"", 9876},      {" 80", 9876}, {"+", 9876},      {"++80", 9876},  {"+-80", 9876},
    };
    for (const auto& [text, port] : ports) EXPECT_EQ(db::api_port_from_text(S(text)), port) << text;
    EXPECT_EQ(db::api_port_from_text(std::nullopt), 9876);

    EXPECT_TRUE(db::uses_12_hour_clock(S("12h")));
    for (const char* other : {"12H", "24h", "12h ", ""}) EXPECT_FALSE(db::uses_12_hour_clock(S(other))) << other;
    EXPECT_FALSE(db::uses_12_hour_clock(std::nullopt));
}
