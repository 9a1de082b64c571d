#pragma once
// The cloud's storage: one interface, two engines (SQLite for a single shop, PostgreSQL for
// many). Callers write portable SQL with `?` placeholders; every value travels as a bound
// parameter, never inside the SQL text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tiquel::cloud {

using Value = std::optional<std::string>;  // SQL NULL or the value's text
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

class Tx {
public:
    virtual ~Tx() = default;
    virtual Rows query(std::string_view sql, const std::vector<Value>& params = {}) = 0;
    // Several statements without parameters (migrations).
    virtual void script(std::string_view sql) = 0;
};

// A failure the engine may cure by running the whole transaction again (a deadlock, a
// serialisation failure, two writers taking the same unique key at once).
struct RetryableConflict : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A channel being heard; hearing stops when it is destroyed.
class Listening {
public:
    virtual ~Listening() = default;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual std::string_view name() const = 0;
    // Runs `fn` in one transaction: committed when it returns, rolled back when it throws.
    // Conflicts between concurrent writers rerun `fn` a few times before giving up.
    // A read-only transaction lets readers run beside writers.
    virtual void transaction(const std::function<void(Tx&)>& fn, bool write = true) = 0;
    // One statement, atomic by itself: PostgreSQL runs it without BEGIN and COMMIT (two round
    // trips fewer), with the same reruns on conflicts as a transaction.
    virtual Rows statement(std::string_view sql, const std::vector<Value>& params = {}, bool write = true) {
        Rows rows;
        transaction([&](Tx& tx) { rows = tx.query(sql, params); }, write);
        return rows;
    }

    // Messages between the processes serving one database: PostgreSQL carries them with
    // LISTEN/NOTIFY; a SQLite database has a single process and carries none (nothing is
    // heard, nothing to send).
    virtual void notify(const std::string& channel, const std::string& payload) {
        (void)channel;
        (void)payload;
    }
    // Hears `channel` on a connection of its own, re-established after a drop; `heard` runs on
    // that connection's thread. Null when the engine carries no messages.
    virtual std::unique_ptr<Listening> listen(const std::string& channel,
                                              std::function<void(const std::string& payload)> heard) {
        (void)channel;
        (void)heard;
        return nullptr;
    }
};

// Applies the engine's versioned migrations that the database has not seen yet, each in its
// own transaction; returns the version reached.
int migrate(Engine& engine);

std::unique_ptr<Engine> open_sqlite_engine(const std::string& path);
std::unique_ptr<Engine> open_postgres_engine(const std::string& url, int connections);

// Helpers over query results.
std::int64_t as_int(const Value& v, std::int64_t fallback = 0);
std::string as_text(const Value& v);
inline Value text(std::string s) { return Value(std::move(s)); }
Value integer(std::int64_t n);
inline const Value kNull = std::nullopt;

}  // namespace tiquel::cloud
