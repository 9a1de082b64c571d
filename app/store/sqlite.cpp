/*
 * Runs SQL through SQLite's C interface and turns its error codes into exceptions. A statement is
 * prepared once, then bound, stepped while rows come, read, and reset before its next use.
 * Failures while preparing, stepping or executing end in fail(), which throws StorageError when
 * the storage refused and StoreError otherwise; a failed open throws StoreError directly.
 */
#include "store/sqlite.hpp"

#include "core/log.hpp"

namespace tiquel::store {

namespace {

// What the user reads when the storage itself refuses; nothing for our own faults.
const char* storage_refusal(int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff is 10, SQLITE_IOERR.
    switch (code & 0xff) {
        case SQLITE_READONLY:
            return "No se pudieron guardar los datos del equipo: la carpeta de datos es de solo lectura.";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "La base de datos del equipo esta ocupada por otro programa. Intente de nuevo en un momento.";
        case SQLITE_FULL: return "No se pudieron guardar los datos del equipo: el disco esta lleno.";
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM: return "No se pudieron guardar los datos del equipo: el disco no respondio.";
        default: return nullptr;
    }
}

[[noreturn]] void fail(int code, const std::string& detail) {
    if (const char* refusal = storage_refusal(code)) {
        log::warn("store", detail);
        throw StorageError(refusal);
    }
    throw StoreError(detail);
}

}  // namespace

void throw_sqlite(sqlite3* db, std::string_view what) {
    fail(sqlite3_extended_errcode(db), "Error de la base de datos (" + std::string(what) + "): " + sqlite3_errmsg(db));
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
        SQLITE_OK) {
        throw_sqlite(db, sql);
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The source must give up the handle, or both destructors would finalize it; finalizing null does
// nothing.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before step().
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}
Statement& Statement::bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}
Statement& Statement::bind_null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const std::string sql = sqlite3_sql(stmt_);
    // Ends the failed run's read. sqlite3_reset reports the step's error again, so throw_sqlite
    // still finds it.
    sqlite3_reset(stmt_);
    throw_sqlite(db_, sql);
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

ImmediateTransaction::ImmediateTransaction(Connection& connection) : connection_(connection) {
    // Takes the write lock now, so a busy database is refused here and not midway through the
    // work.
    connection_.exec("BEGIN IMMEDIATE");
}

ImmediateTransaction::~ImmediateTransaction() {
    if (!open_) return;
    // Called while an error is on its way out: a failing rollback must not replace it.
    sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void ImmediateTransaction::commit() {
    connection_.exec("COMMIT");
    // Cleared only after COMMIT succeeds: if it throws, the destructor still rolls back.
    open_ = false;
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bindings; a parameter left unbound next time would reuse its old
    // value.
    sqlite3_clear_bindings(stmt_);
}

// The view points into SQLite's memory and ends with the next step or reset; copy the text to keep
// it.
std::string_view Statement::text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p == nullptr ? std::string_view()
                        : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
int Statement::type(int column) const { return sqlite3_column_type(stmt_, column); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Connection::Connection(const std::filesystem::path& file) {
    // With SQLITE_OPEN_NOMUTEX, no two threads may use this connection at once.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle, which holds the message and must be closed; it
        // is null when memory ran out.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "sin memoria";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("No se pudo abrir la base de datos " + file.string() + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() { sqlite3_close_v2(db_); }

std::int64_t Connection::changes() const { return sqlite3_total_changes64(db_); }

void Connection::exec(std::string_view sql) {
    char* error = nullptr;
    // sqlite3_exec needs a terminated string, which a view does not promise.
    if (const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error); rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        // Freed here because fail() does not return.
        sqlite3_free(error);
        fail(rc, "Error de la base de datos (" + std::string(sql.substr(0, 80)) + "): " + message);
    }
}

int Connection::user_version() {
    Statement s(db_, "PRAGMA user_version");
    s.step();
    return static_cast<int>(s.integer(0));
}

void Connection::set_user_version(int version) { exec("PRAGMA user_version = " + std::to_string(version)); }

}  // namespace tiquel::store
