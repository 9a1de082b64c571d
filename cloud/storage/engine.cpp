/*
 * Converts between database text and C++ values and brings the schema up to date. migrate reads
 * the highest recorded version, then applies each newer step in its own transaction, so a failure
 * keeps the steps already committed and a later run resumes after them.
 */
#include "storage/engine.hpp"

#include <charconv>

#include "storage/migrations.hpp"

namespace tiquel::cloud {

// The whole text must be a number: 12x gives the fallback. Empty or overflowing text does too,
// because from_chars then leaves n at its initial value.
std::int64_t as_int(const Value& v, std::int64_t fallback) {
    if (!v) return fallback;
    std::int64_t n = fallback;
    const auto* end = v->data() + v->size();
    if (std::from_chars(v->data(), end, n).ptr != end) return fallback;
    return n;
}

std::string as_text(const Value& v) { return v ? *v : std::string(); }

Value integer(std::int64_t n) { return std::to_string(n); }

int migrate(Engine& engine) {
    int version = 0;
    engine.transaction([&](Tx& tx) {
        tx.script(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at TEXT NOT NULL)");
        version = static_cast<int>(as_int(tx.query("SELECT coalesce(max(version), 0) FROM schema_migrations")[0][0]));
    });
    for (const Migration& m : migrations_for(engine.name())) {
        if (m.version <= version) continue;
        engine.transaction([&](Tx& tx) {
            // A second server starting at the same moment must not apply it twice.
            if (as_int(tx.query("SELECT count(*) FROM schema_migrations WHERE version = ?",
                                {integer(m.version)})[0][0]) > 0)
                return;
            // The script and its version row commit together or not at all.
            tx.script(m.sql);
            tx.query("INSERT INTO schema_migrations (version, applied_at) VALUES (?, CURRENT_TIMESTAMP)",
                     {integer(m.version)});
        });
        version = m.version;
    }
    return version;
}

}  // namespace tiquel::cloud
