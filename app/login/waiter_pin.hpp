#pragma once
// Waiters on a shared floor device name themselves with a 4-digit PIN while the device's
// user stays signed in. The PIN is kept as a password hash of 10,000 iterations; five wrong
// PINs in a row lock the pad for a minute (counted in memory, for the running program).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/password.hpp"

namespace tiquel::login {

inline constexpr const char* kPinFormat = "El PIN del mozo son 4 números.";
inline constexpr const char* kPinTaken = "Ese PIN ya lo usa otro mozo. Elija otro.";
inline constexpr const char* kWrongPin = "PIN incorrecto.";
inline constexpr int kPinFailures = 5;
inline constexpr std::int64_t kPinLockMs = 60'000;

// Exactly four digits 0-9.
bool is_waiter_pin(std::string_view pin);
access::PasswordHash hash_waiter_pin(std::string_view pin);
// Whether the user is a waiter with a PIN.
bool has_waiter_pin(const nlohmann::json& user);
// The first waiter, in the order given, whose PIN hash verifies.
std::optional<nlohmann::json> find_waiter_by_pin(const std::vector<nlohmann::json>& users, std::string_view pin);

// The staff form's rule for a user being saved: a user who is no longer a waiter loses the PIN;
// an empty PIN keeps a waiter's (a waiter without one must get one); a new PIN must be four
// digits that no other waiter of the store already uses. Throws UserError.
void apply_waiter_pin(nlohmann::json& user, std::string_view pin, const std::vector<nlohmann::json>& store_users);

class WaiterPinPad {
public:
    // "Demasiados intentos. Espere <n> segundos." while locked.
    std::optional<std::string> locked(std::int64_t now_ms) const;
    // Before the search: the lock, then the PIN's form.
    std::optional<std::string> refusal(std::string_view pin, std::int64_t now_ms) const;
    // The search's outcome: a match resets the count, a miss counts (the fifth locks).
    std::optional<std::string> record(bool matched, std::int64_t now_ms);

private:
    int fails_ = 0;
    std::int64_t locked_until_ = 0;
};

}  // namespace tiquel::login
