#pragma once
// Failed attempts per scope and identifier ("login" and an e-mail, "void-code" and a store):
// five failures lock for five minutes. Kept in the store's appMeta so that a lock outlives a
// restart, and mirrored in memory, which answers when the store cannot.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tiquel::store {

class Database;

inline constexpr int kLockoutFailures = 5;
inline constexpr std::int64_t kLockoutMs = 300'000;

class Lockout {
public:
    explicit Lockout(store::Database& db) : db_(db) {}

    // The lock message while locked, else nothing.
    std::optional<std::string> check(std::string_view scope, std::string_view id, std::int64_t now_ms);
    // Counts a failure: the lock message when locked (now or already), else
    // "Dato incorrecto. Quedan <n> intentos.".
    std::string register_failure(std::string_view scope, std::string_view id, std::int64_t now_ms);
    void clear(std::string_view scope, std::string_view id);

    // The appMeta key: "lockout:" + scope + ":" + the identifier trimmed and in lower case.
    static std::string key(std::string_view scope, std::string_view id);

private:
    struct State {
        int failures = 0;
        std::int64_t lockedUntil = 0;
    };
    std::optional<State> read(const std::string& key);
    void write(const std::string& key, const State& s);

    store::Database& db_;
    std::map<std::string, State> memory_;
};

}  // namespace tiquel::store
