// Wrong passwords cost the guesser time: each try is counted per address and per client
// address in the database (so every server process of a deployment sees the same count), and
// past the free tries each further one must wait twice as long as the one before.
#include <algorithm>
#include <atomic>

#include "auth/throttle.hpp"

#include "context.hpp"

namespace tiquel::cloud {

namespace {

constexpr std::int64_t kSecond = 1'000'000;

// How long a key must wait after `failures` tries with `free_tries` allowed: nothing within the
// allowance, then 30 s doubling to at most 15 min.
std::int64_t backoff_us(std::int64_t failures, std::int64_t free_tries) {
    if (failures < free_tries) return 0;
    const std::int64_t step = std::min<std::int64_t>(failures - free_tries, 5);
    return std::min<std::int64_t>(30 * kSecond << step, 15 * 60 * kSecond);
}

// The key's row {failures, window start, blocked until}, made when missing (starting at
// `start`) and held until the transaction ends: requests sent at once are counted one by one.
Row held_row(Tx& tx, const std::string& key, std::int64_t start) {
    tx.query(
        "INSERT INTO auth_throttles (key, failures, window_start, blocked_until) VALUES (?, 0, ?, 0) ON CONFLICT "
        "(key) DO NOTHING",
        {key, integer(start)});
    return tx
        .query(
            "UPDATE auth_throttles SET failures = failures WHERE key = ? RETURNING failures, window_start, "
            "blocked_until",
            {key})
        .at(0);
}

}  // namespace

std::int64_t wait_between(Tx& tx, const std::string& key, std::int64_t now_us, std::int64_t interval_us) {
    const std::int64_t last = as_int(held_row(tx, key, 0)[1]);
    if (now_us - last < interval_us) return (interval_us - (now_us - last) + kSecond - 1) / kSecond;
    tx.query("UPDATE auth_throttles SET window_start = ? WHERE key = ?", {integer(now_us), key});
    return 0;
}

std::string throttle_wait_text(std::int64_t seconds) {
    const std::int64_t minutes = std::max<std::int64_t>(1, (seconds + 59) / 60);
    return "Demasiados intentos. Espere " + std::to_string(minutes) + " min para volver a intentar.";
}

void reserve_try(Tx& tx, std::int64_t now_us, std::vector<ThrottleKey> keys) {
    // Addresses nobody tried for a day are forgotten, now and then, so that a spray of made-up
    // addresses does not grow the table for good.
    static std::atomic<unsigned> calls{0};
    if (calls.fetch_add(1, std::memory_order_relaxed) % 64 == 0)
        tx.query("DELETE FROM auth_throttles WHERE window_start < ? AND blocked_until < ?",
                 {integer(now_us - 24 * 3600 * kSecond), integer(now_us)});
    // Sorted, so that two tries lock their rows in the same order.
    std::sort(keys.begin(), keys.end(), [](const ThrottleKey& a, const ThrottleKey& b) { return a.key < b.key; });
    // Every key is read before any is counted: a refused try costs no key a try.
    std::vector<std::pair<std::int64_t, std::int64_t>> counts;  // failures, window start
    for (const ThrottleKey& k : keys) {
        const Row r = held_row(tx, k.key, now_us);
        const std::int64_t blocked = as_int(r[2]);
        if (blocked > now_us) {
            const std::int64_t wait = (blocked - now_us + kSecond - 1) / kSecond;
            throw CloudError(429, "over_request_rate_limit", throttle_wait_text(wait), {}, wait);
        }
        // A quiet quarter of an hour forgives the count.
        const bool recent = as_int(r[1]) + kThrottleWindowSeconds * kSecond > now_us ||
                            blocked + kThrottleWindowSeconds * kSecond > now_us;
        counts.emplace_back(recent ? as_int(r[0]) : 0, recent ? as_int(r[1]) : now_us);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::int64_t failures = counts[i].first + 1;
        const std::int64_t wait = backoff_us(failures, keys[i].free_tries);
        tx.query("UPDATE auth_throttles SET failures = ?, window_start = ?, blocked_until = ? WHERE key = ?",
                 {integer(failures), integer(counts[i].second), integer(wait > 0 ? now_us + wait : 0), keys[i].key});
    }
}

void forgive_try(Tx& tx, const std::string& key) { tx.query("DELETE FROM auth_throttles WHERE key = ?", {key}); }

void return_try(Tx& tx, const std::string& key) {
    tx.query("UPDATE auth_throttles SET failures = failures - 1, blocked_until = 0 WHERE key = ? AND failures > 0",
             {key});
}

}  // namespace tiquel::cloud
