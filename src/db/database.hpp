#pragma once
// The one database connection type and its thin layer over SQLite's C API:
// a connection, a prepared statement, a row reader and a transaction guard.
//
// Failures of this layer are texts (`TextResult`): SQLite's own message, or one
// of the layer's texts below. Store functions wrap them as the Database kind of
// `AppError` (`to_result`); routines that run their own statements hand the
// bare text on.
#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <format>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "error.hpp"

namespace quorvane::db {

inline constexpr std::string_view kDatabaseFileName = "quorvane.db";
inline constexpr std::string_view kNoRowsText = "Query returned no rows";
inline constexpr int kBusyTimeoutMs = 5000;

// A text failure of the layer as the Database kind of `AppError`.
template <class T>
Result<T> to_result(TextResult<T>&& r) {
    if (r) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*r);
        }
    }
    return fail(AppError::database(std::move(r.error())));
}

// Success without its value, or the text failure as the Database kind of `AppError`.
template <class T>
Status to_status(TextResult<T>&& r) {
    if (r) return {};
    return fail(AppError::database(std::move(r.error())));
}

// "Null", "Integer", "Real", "Text" or "Blob".
std::string_view storage_class_name(int sqlite_type);

// One result row of a stepped statement; valid until the statement steps again.
// Columns are read by position with the layer's conversion rules: text needs
// TEXT holding valid UTF-8; integers need INTEGER (32-bit ones within range);
// reals take REAL or INTEGER; an optional reads NULL as absent.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    template <class T>
    TextResult<T> get(int index) const {
        if constexpr (is_optional<T>::value) {
            if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return T{};
            return get<typename T::value_type>(index).transform([](auto v) { return T{std::move(v)}; });
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return read_int64(index);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            return read_int32(index);
        } else if constexpr (std::is_same_v<T, double>) {
            return read_real(index);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return read_text(index);
        } else {
            static_assert(false, "unsupported column type");
        }
    }

    // Columns 0 to N-1 as T...; the first column that fails to read is the result.
    template <class... T>
    TextResult<std::tuple<T...>> get_all() const {
        return read_as<std::tuple<T...>, T...>();
    }

    // A record built from columns 0 to N-1 read as T..., in field order.
    template <class R, class... T>
    TextResult<R> read_as() const {
        return read_as_at<R, T...>(std::index_sequence_for<T...>{});
    }

    int column_count() const { return sqlite3_column_count(stmt_); }

private:
    // The fields go from the columns' results into the record directly, one
    // move each: lists of many rows read every column through here.
    template <class R, class... T, std::size_t... I>
    TextResult<R> read_as_at(std::index_sequence<I...>) const {
        std::tuple<TextResult<T>...> parts{get<T>(static_cast<int>(I))...};
        std::string* error = nullptr;
        ((error == nullptr && !std::get<I>(parts) ? (error = &std::get<I>(parts).error(), 0) : 0), ...);
        if (error != nullptr) return fail_text(std::move(*error));
        return TextResult<R>(std::in_place, std::move(*std::get<I>(parts))...);
    }

    template <class T>
    struct is_optional : std::false_type {};
    template <class T>
    struct is_optional<std::optional<T>> : std::true_type {};

    TextResult<std::int64_t> read_int64(int index) const;
    TextResult<std::int32_t> read_int32(int index) const;
    TextResult<double> read_real(int index) const;
    TextResult<std::string> read_text(int index) const;
    std::string type_error(int index) const;

    sqlite3_stmt* stmt_;
};

// A row reader: builds a value from one row, or fails with a text.
template <class F>
using ReaderValue = typename std::invoke_result_t<F&, const Row&>::value_type;

// Values that bind to a numbered parameter: integers (and bool as 0/1),
// reals, texts, nullptr / std::nullopt as NULL, and optionals of these.
template <class T>
concept Bindable = std::integral<std::remove_cvref_t<T>> || std::floating_point<std::remove_cvref_t<T>> ||
                   std::convertible_to<const T&, std::string_view> ||
                   std::same_as<std::remove_cvref_t<T>, std::nullptr_t> ||
                   std::same_as<std::remove_cvref_t<T>, std::nullopt_t> || requires(const T& v) {
                       { v.has_value() } -> std::same_as<bool>;
                       *v;
                   };

// A statement prepared on a connection, finalized when dropped.
class Statement {
public:
    Statement(Statement&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // The number of parameters (the highest ?N).
    int parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

    // Resets the statement and binds every parameter, ?1 first. A count that
    // differs from the statement's fails with the layer's text.
    template <Bindable... P>
    TextResult<void> bind_all(const P&... params) {
        if (auto r = begin_binding(static_cast<int>(sizeof...(P))); !r) return r;
        [[maybe_unused]] int index = 0;
        int rc = SQLITE_OK;
        ((rc == SQLITE_OK ? (rc = bind_one(++index, params)) : rc), ...);
        if (rc != SQLITE_OK) return fail_text(error_message());
        return {};
    }

    // Steps once: true when a row is ready (read it with `row()`), false at the end.
    TextResult<bool> step();
    // Steps to the end, ignoring rows; the number of rows changed.
    TextResult<int> run();

    // bind_all, then run.
    template <Bindable... P>
    TextResult<int> execute(const P&... params) {
        if (auto r = bind_all(params...); !r) return fail_text(std::move(r.error()));
        return run();
    }

    Row row() const { return Row(stmt_); }
    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    TextResult<void> begin_binding(int given);
    std::string error_message() const;

    int bind_int(int index, std::int64_t value);
    int bind_real(int index, double value);
    int bind_text(int index, std::string_view value);
    int bind_null(int index);

    template <class T>
    int bind_one(int index, const T& value) {
        using V = std::remove_cvref_t<T>;
        if constexpr (std::same_as<V, std::nullptr_t> || std::same_as<V, std::nullopt_t>) {
            return bind_null(index);
        } else if constexpr (std::same_as<V, bool>) {
            return bind_int(index, value ? 1 : 0);
        } else if constexpr (std::integral<V>) {
            static_assert(sizeof(V) < 8 || std::is_signed_v<V>, "unsigned 64-bit values do not fit a column");
            return bind_int(index, static_cast<std::int64_t>(value));
        } else if constexpr (std::floating_point<V>) {
            return bind_real(index, static_cast<double>(value));
        } else if constexpr (std::convertible_to<const V&, std::string_view>) {
            return bind_text(index, std::string_view(value));
        } else {
            return value.has_value() ? bind_one(index, *value) : bind_null(index);
        }
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Transaction;
class Database;

// A statement the connection keeps prepared for repeated use. The holder has
// it to itself; dropping the holder resets it, so an unfinished read never
// keeps a read transaction open on the connection.
class CachedStatement {
public:
    CachedStatement(CachedStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    CachedStatement& operator=(CachedStatement&&) = delete;
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    ~CachedStatement() {
        if (stmt_ != nullptr) sqlite3_reset(stmt_->handle());
    }

    Statement& operator*() const { return *stmt_; }
    Statement* operator->() const { return stmt_; }

private:
    friend class Database;
    explicit CachedStatement(Statement* stmt) : stmt_(stmt) {}
    Statement* stmt_;
};

// One open connection on the database file. Used by one caller at a time:
// SQLite's own per-connection mutex is off, the holder's lock serialises use.
class Database {
public:
    // Creates `data_dir` (owner-only, with its missing parents) and opens
    // "quorvane.db" in it read-write, created owner-only when missing, in
    // write-ahead-log mode with foreign keys on and a 5-second busy wait.
    static Result<Database> open(const std::filesystem::path& data_dir);

    Database(Database&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    TextResult<Statement> prepare(std::string_view sql);
    // The statement for `sql` prepared once on this connection and kept, for
    // statements every request runs.
    TextResult<CachedStatement> prepare_cached(std::string_view sql);

    // Runs every statement of `sql` in turn; the first failure ends it.
    TextResult<void> execute_batch(std::string_view sql);

    // Prepares one statement, binds the parameters, runs it to the end and
    // finalizes it; the number of rows changed.
    template <Bindable... P>
    TextResult<int> execute(std::string_view sql, const P&... params) {
        auto stmt = prepare(sql);
        if (!stmt) return fail_text(std::move(stmt.error()));
        return stmt->execute(params...);
    }

    // The first row read by `reader`; no row is "Query returned no rows".
    template <class F, Bindable... P>
    TextResult<ReaderValue<F>> query_row(std::string_view sql, F&& reader, const P&... params) {
        auto stmt = prepare(sql);
        if (!stmt) return fail_text(std::move(stmt.error()));
        if (auto b = stmt->bind_all(params...); !b) return fail_text(std::move(b.error()));
        auto has_row = stmt->step();
        if (!has_row) return fail_text(std::move(has_row.error()));
        if (!*has_row) return fail_text(std::string(kNoRowsText));
        return reader(stmt->row());
    }

    // Like query_row, with no row giving absent instead of a failure.
    template <class F, Bindable... P>
    TextResult<std::optional<ReaderValue<F>>> query_optional_row(std::string_view sql, F&& reader,
                                                                 const P&... params) {
        auto r = query_row(sql, std::forward<F>(reader), params...);
        if (r) return std::optional<ReaderValue<F>>(std::move(*r));
        if (r.error() == kNoRowsText) return std::optional<ReaderValue<F>>();
        return fail_text(std::move(r.error()));
    }

    // Column 0 of the first row as T (see Row::get); no row is "Query returned no rows".
    template <class T, Bindable... P>
    TextResult<T> query_value(std::string_view sql, const P&... params) {
        return query_row(sql, [](const Row& row) { return row.get<T>(0); }, params...);
    }

    // Every row read by `reader`, in the statement's order. The first row that
    // fails to read ends the list and is the result.
    template <class F, Bindable... P>
    TextResult<std::vector<ReaderValue<F>>> query(std::string_view sql, F&& reader, const P&... params) {
        auto stmt = prepare(sql);
        if (!stmt) return fail_text(std::move(stmt.error()));
        if (auto b = stmt->bind_all(params...); !b) return fail_text(std::move(b.error()));
        return collect(*stmt, reader);
    }

    // Steps a bound statement to the end, reading every row.
    template <class F>
    static TextResult<std::vector<ReaderValue<F>>> collect(Statement& stmt, F&& reader) {
        std::vector<ReaderValue<F>> rows;
        for (;;) {
            auto has_row = stmt.step();
            if (!has_row) return fail_text(std::move(has_row.error()));
            if (!*has_row) return rows;
            auto value = reader(stmt.row());
            if (!value) return fail_text(std::move(value.error()));
            rows.push_back(std::move(*value));
        }
    }

    // Steps a bound statement to the end, keeping the rows that `reader` can
    // read: a row it refuses is skipped, and a failing step ends the list with
    // the rows gathered so far. Lists the local API answers with read this way.
    template <class F>
    static std::vector<ReaderValue<F>> collect_readable(Statement& stmt, F&& reader) {
        std::vector<ReaderValue<F>> rows;
        for (;;) {
            auto has_row = stmt.step();
            if (!has_row || !*has_row) return rows;
            if (auto value = reader(stmt.row())) rows.push_back(std::move(*value));
        }
    }

    // "BEGIN DEFERRED"; the guard rolls back unless committed.
    TextResult<Transaction> transaction();
    // "BEGIN IMMEDIATE": the write lock is taken (with the busy wait) before
    // anything is read, so the transaction's writes cannot meet a newer commit.
    TextResult<Transaction> write_transaction();

    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    // True while an explicit transaction is open on this connection.
    bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
    sqlite3* handle() const { return db_; }
    std::string error_message() const;
    // The folder holding the database file.
    std::filesystem::path data_dir() const;

private:
    explicit Database(sqlite3* db) : db_(db) {}
    void close();
    sqlite3* db_;
    std::unique_ptr<std::map<std::string, Statement, std::less<>>> cache_;
};

// An open transaction. Dropping it without a successful commit rolls the
// connection back when it is still inside the transaction.
class Transaction {
public:
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    TextResult<void> commit();

private:
    friend class Database;
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;  // null once committed or moved from
};

// Lets the connection's commits reach the write-ahead log without waiting for
// the disk. The database stays consistent; a power loss may drop the last
// commits. For the local API's connection, which records each token's use.
TextResult<void> relax_commit_sync(Database& db);

// Brings the schema into being or up to date: the additive column migrations
// (failures ignored), then the tables and indexes that are missing.
Status run_migrations(Database& db);

}  // namespace quorvane::db
