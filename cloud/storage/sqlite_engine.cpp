/*
 * Runs SQL transactions on one SQLite database file through a small pool of connections. A
 * transaction borrows an idle connection or opens a new one, begins, hands the callback a Tx that
 * forwards to it, commits and gives the connection back. A RetryableConflict rolls back and runs
 * the whole callback again, up to five attempts; other exceptions roll back and go on to the
 * caller. Prepared statements stay cached with their connection, so reuse saves parsing as well as
 * opening. The mutex guards only the idle list, because a borrowed connection belongs to a single
 * transaction.
 */
#include <sqlite3.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "storage/engine.hpp"

namespace tiquel::cloud {
namespace {

class Connection {
public:
    explicit Connection(const std::string& path) {
        // NOMUTEX turns off SQLite's own locking per connection, so one connection must not be
        // used by two threads at once.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            // A failed open usually still yields a handle that holds the message, so the text is
            // copied before the handle is closed.
            std::string message = db_ ? sqlite3_errmsg(db_) : "sin memoria";
            sqlite3_close(db_);
            throw std::runtime_error("No se pudo abrir la base de datos de la nube: " + message);
        }
        // In milliseconds: a call waits up to thirty seconds for another connection's lock before
        // it reports busy.
        sqlite3_busy_timeout(db_, 30'000);
        // A push the server acknowledged must survive a power cut.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    }
    ~Connection() {
        // SQLite refuses to close a connection that still has live statements, so they go first.
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(std::string_view sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "error";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }

    // Values come back as text, so a stored integer 5 arrives as "5". SQL NULL becomes an empty
    // optional and stays distinct from an empty string.
    Rows query(std::string_view sql, const std::vector<Value>& params) {
        sqlite3_stmt* stmt = statement(sql);
        // Also runs when fail() throws: the cached statement must be rewound for its next use, and
        // its bindings point into params, which may be gone by then.
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{stmt};
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers placeholders from 1, so params[0] binds to index 1.
            const int index = static_cast<int>(i + 1);
            const int rc = params[i] ? sqlite3_bind_text(stmt, index, params[i]->data(),
                                                         static_cast<int>(params[i]->size()), SQLITE_STATIC)
                                     : sqlite3_bind_null(stmt, index);
            if (rc != SQLITE_OK) fail();
        }
        Rows rows;
        const int columns = sqlite3_column_count(stmt);
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail();
            Row row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    row.emplace_back(std::nullopt);
                } else {
                    // The text is fetched before its length because the conversion to text can
                    // change the byte count. The explicit length keeps embedded zero bytes.
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    // The cache is keyed by the exact SQL text. Once it holds 257 statements, the next new text
    // empties it; the new statement is prepared but not yet stored then, so it is not finalized
    // with the others.
    sqlite3_stmt* statement(std::string_view sql) {
        std::string key(sql);
        if (auto it = statements_.find(key); it != statements_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &stmt, nullptr) != SQLITE_OK) fail();
        // Multi-row statements vary in length; keep only a bounded set of them.
        if (statements_.size() > 256) {
            for (auto& [s, old] : statements_) sqlite3_finalize(old);
            statements_.clear();
        }
        statements_.emplace(std::move(key), stmt);
        return stmt;
    }
    // Code and message are read at once, since the next SQLite call on this connection would
    // replace them.
    [[noreturn]] void fail() {
        const int code = sqlite3_extended_errcode(db_);
        std::string message = sqlite3_errmsg(db_);
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) throw RetryableConflict(message);
        throw std::runtime_error(message);
    }

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

// Borrows the connection, so a callback must not keep the Tx after it returns.
class SqliteTx final : public Tx {
public:
    explicit SqliteTx(Connection& c) : c_(c) {}
    Rows query(std::string_view sql, const std::vector<Value>& params) override { return c_.query(sql, params); }
    void script(std::string_view sql) override { c_.exec(sql); }

private:
    Connection& c_;
};

class SqliteEngine final : public Engine {
public:
    // Opens one connection right away, so a path that cannot be opened fails here and not in the
    // first transaction.
    explicit SqliteEngine(std::string path) : path_(std::move(path)) { release(acquire()); }
    std::string_view name() const override { return "sqlite"; }

    // The callback may run several times, so whatever it changes outside the database must bear
    // repetition.
    void transaction(const std::function<void(Tx&)>& fn, bool write) override {
        for (int attempt = 1;; ++attempt) {
            std::unique_ptr<Connection> c = acquire();
            try {
                // Writers take the lock at once, so two writers never deadlock half way.
                c->exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
                SqliteTx tx(*c);
                fn(tx);
                c->exec("COMMIT");
                release(std::move(c));
                return;
            } catch (const RetryableConflict&) {
                rollback(*c);
                release(std::move(c));
                if (attempt >= 5) throw;
            } catch (...) {
                rollback(*c);
                release(std::move(c));
                throw;
            }
        }
    }

private:
    // Errors are swallowed so that a failed ROLLBACK cannot replace the exception being handled.
    static void rollback(Connection& c) {
        try {
            c.exec("ROLLBACK");
        } catch (...) {  // nothing was open
        }
    }
    std::unique_ptr<Connection> acquire() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return c;
            }
        }
        // Opened outside the lock, so a slow open does not hold up threads that return or borrow
        // connections.
        return std::make_unique<Connection>(path_);
    }
    // Keeps at most 16 idle connections; one more is closed when its pointer goes out of scope.
    void release(std::unique_ptr<Connection> c) {
        std::lock_guard lock(mutex_);
        if (idle_.size() < 16) idle_.push_back(std::move(c));
    }

    std::string path_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace

std::unique_ptr<Engine> open_sqlite_engine(const std::string& path) { return std::make_unique<SqliteEngine>(path); }

}  // namespace tiquel::cloud
