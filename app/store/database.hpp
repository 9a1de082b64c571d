#pragma once
// The on-device database as the domains use it: transactions over a declared list of
// tables, each table a set of JSON records found by key or by index.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/sqlite.hpp"

namespace tiquel::store {

using Json = nlohmann::json;

// Which records of a table: all of them in key order, or those of an index ("tenantId",
// compound "tenantId+createdAt"; the table's key name means the key itself) that are equal
// to a value, any of some values, in a range or beginning with a text. A compound index
// takes a list of values; fewer values than fields match a prefix of the fields. Records
// whose indexed fields are absent, null or structures are not in the index.
class Query {
public:
    static Query all() { return Query(""); }
    static Query where(std::string index) { return Query(std::move(index)); }

    Query& equals(Json value);
    Query& any_of(std::vector<Json> values);
    Query& between(Json lower, Json upper, bool include_lower = true, bool include_upper = true);
    Query& from(Json lower, bool inclusive = true);
    Query& until(Json upper, bool inclusive = true);
    // Text prefix on the last field (earlier fields of a compound index given equal).
    Query& starts_with(Json value);
    Query& reverse(bool on = true);
    Query& limit(std::size_t n);
    Query& offset(std::size_t n);

private:
    friend class Transaction;
    friend struct QueryAccess;
    explicit Query(std::string index) : index_(std::move(index)) {}
    enum class Op { All, Equals, AnyOf, Range, Prefix };
    std::string index_;
    Op op_ = Op::All;
    Json value_;                // Equals, Prefix
    std::vector<Json> values_;  // AnyOf
    std::optional<Json> lower_, upper_;
    bool include_lower_ = true, include_upper_ = true;
    bool reverse_ = false;
    std::size_t limit_ = 0, offset_ = 0;
};

enum class Mode { ReadOnly, ReadWrite };

class Database;
struct TableInfo;

class Transaction {
public:
    std::optional<Json> get(std::string_view table, std::string_view key);
    // Stores the record under its key field; replaces a record with the same key.
    void put(std::string_view table, const Json& record);
    void put_all(std::string_view table, const std::vector<Json>& records);
    bool remove(std::string_view table, std::string_view key);
    std::size_t remove_all(std::string_view table, const std::vector<std::string>& keys);
    std::size_t remove_where(std::string_view table, const Query& query);
    std::vector<Json> find(std::string_view table, const Query& query = Query::all());
    std::optional<Json> first(std::string_view table, const Query& query = Query::all());
    std::vector<std::string> keys(std::string_view table, const Query& query = Query::all());
    std::size_t count(std::string_view table, const Query& query = Query::all());
    // Visits records in order until the visitor returns false.
    void each(std::string_view table, const Query& query, const std::function<bool(Json&&)>& visit);
    // The key and the named indexed fields (as text, empty when absent) of each row the query
    // selects, without reading the records: for scans that only look at those fields.
    void each_fields(
        std::string_view table, const Query& query, const std::vector<std::string>& fields,
        const std::function<bool(std::string_view key, const std::vector<std::string_view>& values)>& visit);

    // The journal of changed records: every write of a table the cloud exchanges notes
    // (table, key) in the same transaction, so that an upload reads what changed instead of
    // the whole store. Each note carries a sequence that grows with every write of the key.
    void each_change(const std::function<void(std::int64_t seq, std::string_view table, std::string_view key)>& visit);
    // Notes a record as changed (a comparison found it differing from what the cloud has).
    void note_change(std::string_view table, std::string_view key);
    // Forgets the notes up to `seq`: a record written again since keeps its newer note.
    void forget_changes(std::int64_t seq);
    // This transaction's writes go unnoted: a first download, after which the full comparison
    // looks at every record anyway.
    void skip_journal() { journaled_ = false; }

    // The store's own SQL reading `table` and what derives from it (the product search);
    // the caller resets the statement.
    Statement& statement(std::string_view table, const std::string& sql);

    bool covers(std::string_view table) const;
    Mode mode() const { return mode_; }

private:
    friend class Database;
    Transaction(Database& db, std::vector<std::string> tables, Mode mode);

    void check(std::string_view table, bool writing) const;
    void deleted(std::string_view table, std::string_view key, const Json& record);
    void write_deletions(const std::vector<Json>& entries);

    Database& db_;
    std::vector<std::string> tables_;
    Mode mode_;
    std::vector<Json> pending_deletions_;                       // written after commit
    std::vector<std::pair<std::string, std::string>> changes_;  // journal notes, written at commit
    bool journaled_ = true;
    bool wrote_ = false;
};

class Database {
public:
    // Opens (creating or upgrading to the current version) the database file.
    explicit Database(const std::filesystem::path& file);
    // Opens the file at exactly `version` without upgrading further (tests of upgrades).
    Database(const std::filesystem::path& file, int version);
    // Opens a file that another Database of this program keeps current, for work on another
    // thread (a full comparison, a note that must be on disk before a request leaves):
    // nothing is created, upgraded or rebuilt through this connection.
    struct Companion {};
    Database(const std::filesystem::path& file, Companion);
    ~Database();

    int version();
    const std::filesystem::path& file() const { return file_; }
    // Grows with every committed transaction that changed something: equal generations mean
    // an unchanged store (as far as this connection, the only writer, can tell).
    std::uint64_t generation() const { return generation_; }

    // Runs `work` in one transaction over `tables`; commits when it returns, rolls back
    // when it throws. A transaction begun inside another joins it when its tables are
    // among the outer ones.
    template <class F>
    auto read(std::vector<std::string> tables, F&& work) {
        return run(std::move(tables), Mode::ReadOnly, std::forward<F>(work));
    }
    template <class F>
    auto write(std::vector<std::string> tables, F&& work) {
        return run(std::move(tables), Mode::ReadWrite, std::forward<F>(work));
    }

    Statement& statement(const std::string& sql);
    Connection& connection() { return connection_; }
    // Throws for a table that does not exist at this database's version.
    const TableInfo& table_info(std::string_view table) const;

private:
    friend class Transaction;

    template <class F>
    auto run(std::vector<std::string> tables, Mode mode, F&& work) {
        if (active_ != nullptr) {
            join(tables, mode);
            return work(*active_);
        }
        Transaction tx(*this, std::move(tables), mode);
        begin(tx);
        try {
            if constexpr (std::is_void_v<decltype(work(tx))>) {
                work(tx);
                commit(tx);
            } else {
                auto result = work(tx);
                commit(tx);
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    void open(int target_version, bool companion = false);
    void join(const std::vector<std::string>& tables, Mode mode) const;
    void begin(Transaction& tx);
    void commit(Transaction& tx);
    void rollback();

    std::filesystem::path file_;
    Connection connection_;
    std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
    std::unordered_map<std::string, std::unique_ptr<TableInfo>> tables_;
    Transaction* active_ = nullptr;
    std::uint64_t generation_ = 0;
};

}  // namespace tiquel::store
