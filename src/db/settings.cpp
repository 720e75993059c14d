/*
 * Stores the program's configuration as text rows and interprets those texts. The database
 * functions pass values through unchecked, so meaning is decided only on reading: the helpers at
 * the end take an optional text, as get_setting_value yields it, and settle both a missing row and
 * an unexpected text.
 */
#include "db/settings.hpp"

#include <charconv>

namespace quorvane::db {

// Stops at the first failing insert. The pairs before it stay stored unless the caller has opened
// a transaction.
Status seed_default_settings(Database& db) {
    for (const auto& [key, value] : kDefaultSettings) {
        auto r = db.execute("INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)", key, value);
        if (!r) return to_status(std::move(r));
    }
    return {};
}

Result<std::optional<std::string>> get_setting_value(Database& db, std::string_view key) {
    return to_result(db.query_optional_row("SELECT value FROM settings WHERE key = ?1",
                                           [](const Row& row) { return row.get<std::string>(0); }, key));
}

Status upsert_setting(Database& db, std::string_view key, std::string_view value) {
    return to_status(db.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2", key, value));
}

Result<std::unordered_map<std::string, std::string>> get_all_settings(Database& db) {
    auto rows = db.query("SELECT key, value FROM settings",
                         [](const Row& row) { return row.read_as<std::pair<std::string, std::string>, std::string, std::string>(); });
    if (!rows) return fail(AppError::database(std::move(rows.error())));
    return std::unordered_map<std::string, std::string>(std::make_move_iterator(rows->begin()),
                                                         std::make_move_iterator(rows->end()));
}

bool is_true(std::string_view value) { return value == "true"; }

bool flag_is_on(const std::optional<std::string>& value, bool when_missing) {
    return value ? is_true(*value) : when_missing;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // std::from_chars accepts no plus sign, so one is dropped here. "+80" becomes "80", while
    // "++80" still starts with "+" and is refused by the digit check.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Both tests are needed: "70000" overflows 16 bits and sets ec, while "80a" parses as 80 but
    // leaves end before the "a".
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return port;
}

std::uint16_t api_port_from_text(const std::optional<std::string>& value) {
    // A missing row and an unparsable text both give the default, but "0" parses and is returned
    // as 0.
    return value ? parse_port(*value).value_or(kDefaultApiPort) : kDefaultApiPort;
}

bool uses_12_hour_clock(const std::optional<std::string>& value) { return value && *value == "12h"; }

}  // namespace quorvane::db
