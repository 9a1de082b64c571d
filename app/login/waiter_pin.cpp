/*
 * Sets, finds and checks waiters' PINs on user records, and limits wrong guesses. A caller asks
 * WaiterPinPad::refusal first, runs find_waiter_by_pin if nothing is refused, and passes the
 * outcome to record, which keeps the count and the lock. The pad never sees the users, and the
 * search knows nothing of the lock, so the caller must keep that order.
 */
#include "login/waiter_pin.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "login/login.hpp"

namespace tiquel::login {

using core::text_of;

using nlohmann::json;

namespace {

bool pin_verifies(const json& user, std::string_view pin) {
    return access::verify_password(pin, {text_of(user, "waiterPinHash"), text_of(user, "waiterPinSalt")});
}

}  // namespace

bool is_waiter_pin(std::string_view pin) {
    return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

access::PasswordHash hash_waiter_pin(std::string_view pin) {
    return access::hash_password(pin, access::kWaiterPinIterations);
}

bool has_waiter_pin(const json& user) {
    // The role is tested too, so a hash left on a user with another role does not count.
    return text_of(user, "role") == "WAITER" && !text_of(user, "waiterPinHash").empty();
}

std::optional<json> find_waiter_by_pin(const std::vector<json>& users, std::string_view pin) {
    // Each PIN is stored with its own salt, so there is no hash to look up: the PIN is verified
    // waiter by waiter until one matches.
    for (const auto& u : users)
        if (has_waiter_pin(u) && pin_verifies(u, pin)) return u;
    return std::nullopt;
}

void apply_waiter_pin(json& user, std::string_view pin, const std::vector<json>& store_users) {
    if (text_of(user, "role") != "WAITER") {
        user.erase("waiterPinHash");
        user.erase("waiterPinSalt");
        return;
    }
    if (pin.empty()) {
        if (text_of(user, "waiterPinHash").empty()) throw UserError(kPinFormat);
        return;
    }
    if (!is_waiter_pin(pin)) throw UserError(kPinFormat);
    const std::string id = text_of(user, "id");
    // The user's own record is skipped by id, so saving the same PIN again is not refused as
    // taken.
    for (const auto& other : store_users)
        if (text_of(other, "id") != id && has_waiter_pin(other) && pin_verifies(other, pin)) throw UserError(kPinTaken);
    const auto hash = hash_waiter_pin(pin);
    user["waiterPinHash"] = hash.hash;
    user["waiterPinSalt"] = hash.salt;
}

std::optional<std::string> WaiterPinPad::locked(std::int64_t now_ms) const {
    if (locked_until_ <= now_ms) return std::nullopt;
    // Rounds up, so the wait never reads 0 while locked: 1 ms left gives 1 second, 1001 ms gives
    // 2.
    const std::int64_t seconds = (locked_until_ - now_ms + 999) / 1000;
    return "Demasiados intentos. Espere " + std::to_string(seconds) + " segundos.";
}

std::optional<std::string> WaiterPinPad::refusal(std::string_view pin, std::int64_t now_ms) const {
    // refusal changes no state, so a malformed PIN does not count as a miss.
    if (auto l = locked(now_ms)) return l;
    if (!is_waiter_pin(pin)) return std::string(kPinFormat);
    return std::nullopt;
}

std::optional<std::string> WaiterPinPad::record(bool matched, std::int64_t now_ms) {
    if (matched) {
        fails_ = 0;
        locked_until_ = 0;
        return std::nullopt;
    }
    if (++fails_ >= kPinFailures) {
        // The count restarts with the lock, which allows five new tries afterwards. The fifth miss
        // itself still answers "PIN incorrecto."; the wait shows from the next call to locked.
        fails_ = 0;
        locked_until_ = now_ms + kPinLockMs;
    }
    return std::string(kWrongPin);
}

}  // namespace tiquel::login
