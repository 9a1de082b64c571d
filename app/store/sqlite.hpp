#pragma once
#include "core/errors.hpp"
// A thin owner of the SQLite C handles: a connection, and statements that reset themselves.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tiquel::store {

// A failure of the store: damaged data, a programming fault (undeclared table, unknown
// index) or SQLite itself. Its text is Spanish and says which table or record.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& message) : std::runtime_error(message) {}
};

// The device's storage refused the work (a read-only data folder, a full disk, the file held by
// another program): the user reads why in Spanish; SQLite's own text goes to the log.
class StorageError : public UserError {
public:
    using UserError::UserError;
};

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind_null(int index);
    // True while a row is available.
    bool step();
    // Runs to completion, ignoring rows.
    void run();
    void reset();

    std::string_view text(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    bool is_null(int column) const;
    int type(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when the scope ends, however it ends: a cached statement left mid-step
// would hold its read open and keep its bindings for the next caller.
class StatementReset {
public:
    explicit StatementReset(Statement& statement) : statement_(statement) {}
    ~StatementReset() { statement_.reset(); }
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    Statement& statement_;
};

class Connection {
public:
    explicit Connection(const std::filesystem::path& file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(std::string_view sql);
    sqlite3* handle() const { return db_; }
    int user_version();
    // Rows this connection has changed since it opened: a cheap sign that nothing changed.
    std::int64_t changes() const;
    void set_user_version(int version);

private:
    sqlite3* db_ = nullptr;
};

// "BEGIN IMMEDIATE" now, "COMMIT" on commit(), "ROLLBACK" if the scope ends before it.
class ImmediateTransaction {
public:
    explicit ImmediateTransaction(Connection& connection);
    ~ImmediateTransaction();
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool open_ = true;
};

[[noreturn]] void throw_sqlite(sqlite3* db, std::string_view what);

}  // namespace tiquel::store
