/*
 * Runs the callers' SQL on PostgreSQL over a pool of limited size. transaction() and statement()
 * both pass through run(), which takes a connection, hands the callback a PgTx, commits and puts
 * the connection back, with up to five attempts on a conflict. One mutex guards the idle list and
 * the count of open connections, and the condition variable wakes whoever waits for one. Listening
 * stays outside the pool, on a connection and a thread of its own.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pqxx/notification>
#include <pqxx/pqxx>
#include <thread>

#include "storage/engine.hpp"

namespace tiquel::cloud {
namespace {

// Portable `?` placeholders become PostgreSQL's `$n` (no statement of ours has a `?`
// inside a quoted literal).
std::string numbered(std::string_view sql) {
    // `a = ? AND b = '?'` becomes `a = $1 AND b = '?'`.
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    bool quoted = false;
    for (char c : sql) {
        // A doubled quote inside a literal flips this twice and so leaves it as it was.
        if (c == '\'') quoted = !quoted;
        if (c == '?' && !quoted) {
            out += '$';
            out += std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

class PgTx final : public Tx {
public:
    explicit PgTx(pqxx::transaction_base& w) : w_(w) {}
    Rows query(std::string_view sql, const std::vector<Value>& params) override {
        // These pointers look into `params`, which has to live until exec_params returns; a null
        // pointer travels as SQL NULL, distinct from an empty text.
        std::vector<const char*> raw;
        raw.reserve(params.size());
        for (const auto& p : params) raw.push_back(p ? p->c_str() : nullptr);
        const pqxx::result r = w_.exec_params(numbered(sql), pqxx::prepare::make_dynamic_params(raw));
        Rows rows;
        rows.reserve(r.size());
        for (const auto& record : r) {
            Row row;
            row.reserve(record.size());
            for (const auto& field : record) {
                if (field.is_null()) {
                    row.emplace_back(std::nullopt);
                } else {
                    row.emplace_back(std::string(field.c_str(), field.size()));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    // Without parameters PostgreSQL takes several statements in one call; a call with parameters
    // takes a single one.
    void script(std::string_view sql) override { w_.exec(std::string(sql)); }

private:
    pqxx::transaction_base& w_;
};

// A channel heard on a connection of its own. A message sent while the connection was down
// is not heard (the ring is a wake-up: the devices also look on their own schedule).
class PgListening final : public Listening {
public:
    PgListening(std::string url, std::string channel, std::function<void(const std::string&)> heard)
        : url_(std::move(url)), channel_(std::move(channel)), heard_(std::move(heard)) {
        // Started in the body, once every member that run() reads has its value.
        thread_ = std::thread([this] { run(); });
    }
    ~PgListening() override {
        // The flag goes first, or join() would wait for ever. `heard` runs on that same thread, so
        // it must not destroy this object.
        running_ = false;
        thread_.join();
    }

private:
    class Receiver final : public pqxx::notification_receiver {
    public:
        Receiver(pqxx::connection_base& c, const std::string& channel,
                 const std::function<void(const std::string&)>& heard)
            : pqxx::notification_receiver(c, channel), heard_(heard) {}
        void operator()(const std::string& payload, int) override { heard_(payload); }

    private:
        const std::function<void(const std::string&)>& heard_;
    };

    void run() {
        while (running_) {
            try {
                // Both are rebuilt after each drop; the receiver is declared after its connection
                // and so is destroyed before it.
                pqxx::connection c(url_);
                Receiver receiver(c, channel_, heard_);
                c.get_notifs();                                     // sends the LISTEN
                while (running_) c.await_notification(0, 100'000);  // the stop is seen within 0.1 s
            } catch (const std::exception&) {
                // Dropped or not reachable: tried again shortly, until the process stops.
                for (int i = 0; i < 5 && running_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    std::string url_, channel_;
    std::function<void(const std::string&)> heard_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class PostgresEngine final : public Engine {
public:
    PostgresEngine(std::string url, int connections) : url_(std::move(url)), capacity_(connections) {
        // Opens one connection now, so a wrong address fails here and not on the first request,
        // and leaves it idle.
        release(acquire());
    }
    std::string_view name() const override { return "postgres"; }

    void transaction(const std::function<void(Tx&)>& fn, bool write) override {
        run(fn, write ? Kind::Write : Kind::Read);
    }

    // The write flag has no effect here: without a BEGIN there is nothing to mark as read-only.
    Rows statement(std::string_view sql, const std::vector<Value>& params, bool) override {
        Rows rows;
        run([&](Tx& tx) { rows = tx.query(sql, params); }, Kind::Single);
        return rows;
    }

    void notify(const std::string& channel, const std::string& payload) override {
        // NOTIFY itself takes no bound parameters; the function pg_notify does.
        statement("SELECT pg_notify(?, ?)", {channel, payload}, true);
    }
    std::unique_ptr<Listening> listen(const std::string& channel,
                                      std::function<void(const std::string&)> heard) override {
        return std::make_unique<PgListening>(url_, channel, std::move(heard));
    }

private:
    enum class Kind { Write, Read, Single };

    // `fn` may run up to five times, so it must start its results afresh each time, as statement()
    // does by assigning `rows`. It should use only the Tx it is given: calling the engine from
    // inside asks for a second connection, and with a capacity of 1 that wait never ends.
    void run(const std::function<void(Tx&)>& fn, Kind kind) {
        for (int attempt = 1;; ++attempt) {
            std::unique_ptr<pqxx::connection> c = acquire();
            try {
                // A reader opens with "BEGIN READ ONLY": one round trip less than setting it after.
                auto work = [&](auto& w) {
                    PgTx tx(w);
                    fn(tx);
                    w.commit();
                };
                if (kind == Kind::Write) {
                    pqxx::work w(*c);
                    work(w);
                } else if (kind == Kind::Read) {
                    pqxx::read_transaction w(*c);
                    work(w);
                } else {
                    pqxx::nontransaction w(*c);
                    work(w);
                }
                // The transaction object is already gone here, as in the handlers below, so the
                // connection goes back with nothing open on it.
                release(std::move(c));
                return;
            } catch (const pqxx::broken_connection&) {
                // The dead connection gives up its place and is destroyed with `c`. There is no
                // rerun: the commit may have gone through before the drop.
                drop();
                throw std::runtime_error("Se perdio la conexion con la base de datos de la nube");
            } catch (const pqxx::deadlock_detected&) {
                release(std::move(c));
                // Attempts 1 to 4 go round the loop again; the fifth throws.
                if (attempt >= 5) throw RetryableConflict("Conflicto entre escrituras simultaneas");
            } catch (const pqxx::serialization_failure&) {
                release(std::move(c));
                if (attempt >= 5) throw RetryableConflict("Conflicto entre escrituras simultaneas");
            } catch (const pqxx::unique_violation&) {
                // Two writers took the same new key; the rerun sees the winner's row.
                release(std::move(c));
                if (attempt >= 5) throw RetryableConflict("Conflicto entre escrituras simultaneas");
            } catch (...) {
                release(std::move(c));
                throw;
            }
        }
    }

    std::unique_ptr<pqxx::connection> acquire() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !idle_.empty() || open_ < capacity_; });
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
        // Counted before connecting, so threads arriving meanwhile cannot exceed the capacity; the
        // lock is let go because connecting is slow and others need it to return theirs.
        ++open_;
        lock.unlock();
        try {
            return std::make_unique<pqxx::connection>(url_);
        } catch (const std::exception& e) {
            // Gives the place back, or failed attempts would use up the pool.
            drop();
            throw std::runtime_error(std::string("No se pudo conectar con PostgreSQL: ") + e.what());
        }
    }
    void release(std::unique_ptr<pqxx::connection> c) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(c));
        ready_.notify_one();
    }
    void drop() {
        std::lock_guard lock(mutex_);
        --open_;
        ready_.notify_one();
    }

    std::string url_;
    int capacity_;
    // Connections in use, idle or being opened.
    int open_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::unique_ptr<pqxx::connection>> idle_;
};

}  // namespace

std::unique_ptr<Engine> open_postgres_engine(const std::string& url, int connections) {
    // With a capacity of 0 the constructor's own acquire() would wait for ever, so 1 is the least.
    return std::make_unique<PostgresEngine>(url, connections < 1 ? 1 : connections);
}

}  // namespace tiquel::cloud
