/*
 * Checks how reloading the global shortcut turns two settings into registration calls. The app
 * handle logs these calls: nullopt stands for unregistering and a string for registering that key.
 * Reloading unregisters before it registers, so switching the shortcut off or storing a bad key
 * leaves nothing registered.
 */
#include <gtest/gtest.h>

#include "core/app_fixture.hpp"

namespace quorvane {
namespace {

using Registrations = std::vector<std::optional<std::string>>;

class ShortcutCommands : public test::AppTest {
protected:
    // nullopt deletes the row, which differs from storing an empty string: a missing key falls
    // back to a default, an empty one is refused.
    void set(const char* key, std::optional<const char*> value) {
        if (value) exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, *value);
        else exec("DELETE FROM settings WHERE key = ?1", key);
    }
};

TEST_F(ShortcutCommands, ReloadUnregistersThenRegistersTheStoredKey) {
    set("global_shortcut_key", "Alt+F9");
    auto r = call("reload_global_shortcut");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(r.value.is_null());
    // Twice in a row with the same key: the first registration goes first.
    ASSERT_TRUE(call("reload_global_shortcut").ok);
    EXPECT_EQ(app->shortcut_registrations(), (Registrations{std::nullopt, "Alt+F9", std::nullopt, "Alt+F9"}));
}

TEST_F(ShortcutCommands, SettingsDecideWhetherAndWhatIsRegistered) {
    struct Case {
        std::optional<const char*> enabled, key;
        Registrations registered;
    };
    // With both rows missing the shortcut is on with its default key, while `false` and `TRUE`
    // alike turn it off.
    const Case cases[] = {
        {"false", "Alt+F9", {std::nullopt}},
        {"TRUE", "Alt+F9", {std::nullopt}},
        {std::nullopt, std::nullopt, {std::nullopt, "CmdOrCtrl+Shift+R"}},
        {"true", "Ctrl+Shift+F2", {std::nullopt, "Ctrl+Shift+F2"}},
    };
    for (const auto& c : cases) {
        set("global_shortcut_enabled", c.enabled);
        set("global_shortcut_key", c.key);
        // The log keeps growing, so the entries past this length are the ones that belong to the
        // current case.
        auto before = app->shortcut_registrations().size();
        auto r = call("reload_global_shortcut");
        ASSERT_TRUE(r.ok) << r.error();
        auto all = app->shortcut_registrations();
        EXPECT_EQ(Registrations(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.registered)
            << c.enabled.value_or("(missing)");
    }
}

TEST_F(ShortcutCommands, FailuresLeaveNoShortcutRegistered) {
    set("global_shortcut_key", "Ctrl+Hyper+K");
    EXPECT_EQ(call("reload_global_shortcut").error(), "Invalid shortcut \"Ctrl+Hyper+K\": unknown key `Hyper`");
    set("global_shortcut_key", "");
    EXPECT_EQ(call("reload_global_shortcut").error(), "Invalid shortcut \"\": empty shortcut");
    // One nullopt for each refused key: the old shortcut is dropped even though the new one cannot
    // be registered.
    EXPECT_EQ(app->shortcut_registrations(), (Registrations{std::nullopt, std::nullopt}));

    poison_db();
    EXPECT_EQ(call("reload_global_shortcut").error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(app->shortcut_registrations().back(), std::nullopt);
}

}  // namespace
}  // namespace quorvane
