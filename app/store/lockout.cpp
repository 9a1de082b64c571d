/*
 * Counts failed attempts per scope and id and blocks further ones for a time once the limit is
 * reached. Each state is kept as JSON text in an appMeta row and mirrored in memory_, which
 * answers when the database cannot be read. Callers use check before an attempt, register_failure
 * after a wrong one and clear to forget the count.
 */
#include "store/lockout.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "store/database.hpp"

namespace tiquel::store {

using nlohmann::json;

namespace {

std::string lock_message(std::int64_t locked_until, std::int64_t now_ms) {
    // Rounds up to whole minutes: 61 000 ms left gives 120 999 / 60 000 = 2, and 1 ms gives 1.
    const std::int64_t minutes = std::max<std::int64_t>(1, (locked_until - now_ms + 59'999) / 60'000);
    return "Demasiados intentos. Espere " + std::to_string(minutes) + " min antes de volver a intentar.";
}

}  // namespace

// Trimming and lower-casing make " Ana " and "ana" share one count, so a different spelling does
// not start a new one.
std::string Lockout::key(std::string_view scope, std::string_view id) {
    std::string normal(core::trim(id));
    std::transform(normal.begin(), normal.end(), normal.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "lockout:" + std::string(scope) + ":" + normal;
}

std::optional<Lockout::State> Lockout::read(const std::string& key) {
    try {
        const auto entry = db_.read({"appMeta"}, [&](store::Transaction& tx) { return tx.get("appMeta", key); });
        if (!entry) {
            // A row that is gone means no lock, so the copy in memory goes too and cannot return
            // during a later read failure.
            memory_.erase(key);
            return std::nullopt;
        }
        // Parsing without exceptions turns damaged text into a non-object, which leaves the state
        // at its initial values.
        const json value = json::parse(entry->value("value", ""), nullptr, false);
        State s;
        if (value.is_object()) {
            if (value.contains("failures") && value["failures"].is_number_integer())
                s.failures = value["failures"].get<int>();
            if (value.contains("lockedUntil") && value["lockedUntil"].is_number())
                s.lockedUntil = value["lockedUntil"].get<std::int64_t>();
        }
        memory_[key] = s;
        return s;
    } catch (const std::exception& e) {
        // The store cannot answer: the copy in memory does.
        log::warn("acceso", std::string("no se pudo leer el bloqueo: ") + e.what());
        const auto it = memory_.find(key);
        if (it == memory_.end()) return std::nullopt;
        return it->second;
    }
}

void Lockout::write(const std::string& key, const State& s) {
    // Memory is updated first, so the count is held there even when saving fails.
    memory_[key] = s;
    try {
        db_.write({"appMeta"}, [&](store::Transaction& tx) {
            tx.put("appMeta", {{"key", key},
                               {"value", json{{"failures", s.failures}, {"lockedUntil", s.lockedUntil}}.dump()},
                               {"updatedAt", core::now_iso()}});
        });
    } catch (const std::exception& e) {
        log::warn("acceso", std::string("no se pudo guardar el bloqueo: ") + e.what());
    }
}

std::optional<std::string> Lockout::check(std::string_view scope, std::string_view id, std::int64_t now_ms) {
    const auto s = read(key(scope, id));
    if (s && s->lockedUntil > now_ms) return lock_message(s->lockedUntil, now_ms);
    return std::nullopt;
}

std::string Lockout::register_failure(std::string_view scope, std::string_view id, std::int64_t now_ms) {
    const std::string k = key(scope, id);
    State s = read(k).value_or(State{});
    // An attempt during a lock is not counted and does not prolong it.
    if (s.lockedUntil > now_ms) return lock_message(s.lockedUntil, now_ms);
    s.failures += 1;
    if (s.failures >= kLockoutFailures) {
        // The count returns to zero as the lock begins, so a full set of attempts is available
        // once it ends.
        s = {0, now_ms + kLockoutMs};
        write(k, s);
        return lock_message(s.lockedUntil, now_ms);
    }
    write(k, s);
    return "Dato incorrecto. Quedan " + std::to_string(kLockoutFailures - s.failures) + " intentos.";
}

void Lockout::clear(std::string_view scope, std::string_view id) {
    const std::string k = key(scope, id);
    memory_.erase(k);
    try {
        db_.write({"appMeta"}, [&](store::Transaction& tx) { tx.remove("appMeta", k); });
    } catch (const std::exception&) {
        // A lock that cannot be removed ends by its time.
    }
}

}  // namespace tiquel::store
