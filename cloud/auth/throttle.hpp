#pragma once
// Password tries, counted per key ("email:<address>", "ip:<client address>") in the database.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/engine.hpp"

namespace tiquel::cloud {

struct ThrottleKey {
    std::string key;
    std::int64_t free_tries;  // tries within the window before each further one must wait
};
constexpr std::int64_t kThrottleWindowSeconds = 15 * 60;
// A till's login form checks an address twice (the account, then the staff records).
constexpr std::int64_t kFreeTriesPerAddress = 10;
// A shop's tills share one public address: it gets room for several people's slips.
constexpr std::int64_t kFreeTriesPerClient = 30;
// Counts one try against every key before the password is hashed (so that tries sent at once
// are counted too); throws CloudError 429 with the wait when a key must still wait.
void reserve_try(Tx& tx, std::int64_t now_us, std::vector<ThrottleKey> keys);
// A right password: the address starts afresh, the client address gets its try back.
void forgive_try(Tx& tx, const std::string& key);
void return_try(Tx& tx, const std::string& key);
std::string throttle_wait_text(std::int64_t seconds);
// Requests under `key` (a reset mail per address) at most one per `interval_us`: the seconds to
// wait, or 0 after recording this one.
std::int64_t wait_between(Tx& tx, const std::string& key, std::int64_t now_us, std::int64_t interval_us);
// The keys of a password try: the address, and the client address when known.
std::vector<ThrottleKey> password_try_keys(const std::string& email, const std::string& client);

}  // namespace tiquel::cloud
