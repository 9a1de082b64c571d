#include "login/waiter_pin.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace {

using nlohmann::json;
using namespace tiquel::login;

json waiter(const std::string& id, const std::string& pin) {
    const auto h = hash_waiter_pin(pin);
    return {{"id", id}, {"name", id}, {"role", "WAITER"}, {"waiterPinHash", h.hash}, {"waiterPinSalt", h.salt}};
}

TEST(WaiterPin, FourDigitsOnly) {
    const struct {
        std::string pin;
        bool ok;
    } table[] = {{"0420", true},      {"123", false},  {"12345", false}, {"12a4", false},
                 {"１２３４", false}, {" 123", false}, {"", false}};
    for (const auto& row : table) EXPECT_EQ(is_waiter_pin(row.pin), row.ok) << row.pin;
    EXPECT_EQ(hash_waiter_pin("0420").salt.substr(0, 6), "10000$");
}

TEST(WaiterPin, TheFirstWaiterWhosePinVerifiesIsFound) {
    json cashier = waiter("caja", "1111");
    cashier["role"] = "CASHIER";  // a PIN left on a cashier's record is not a waiter's
    const std::vector<json> users = {
        cashier, waiter("ana", "1234"), waiter("beto", "5678"), {{"id", "sin-pin"}, {"role", "WAITER"}}};
    EXPECT_EQ(find_waiter_by_pin(users, "5678").value_or(json())["id"], "beto");
    EXPECT_EQ(find_waiter_by_pin(users, "1234").value_or(json())["id"], "ana");
    EXPECT_FALSE(find_waiter_by_pin(users, "1111"));
    EXPECT_FALSE(find_waiter_by_pin(users, "0000"));
}

TEST(WaiterPin, TheStaffFormKeepsChangesOrDropsThePin) {
    const std::vector<json> store = {waiter("ana", "1234"), waiter("beto", "5678")};
    // A new PIN another waiter uses is refused; a free one is stored.
    json beto = store[1];
    EXPECT_THROW(apply_waiter_pin(beto, "1234", store), tiquel::UserError);
    apply_waiter_pin(beto, "4321", store);
    EXPECT_EQ(find_waiter_by_pin({beto}, "4321").value_or(json())["id"], "beto");
    // The waiter's own old PIN is no conflict.
    json ana = store[0];
    EXPECT_NO_THROW(apply_waiter_pin(ana, "1234", store));
    // Empty keeps it; a waiter without one must get one.
    const json kept = ana;
    apply_waiter_pin(ana, "", store);
    EXPECT_EQ(ana, kept);
    json nuevo = {{"id", "nuevo"}, {"role", "WAITER"}};
    try {
        apply_waiter_pin(nuevo, "", store);
        FAIL() << "a waiter without a PIN was saved";
    } catch (const tiquel::UserError& e) {
        EXPECT_STREQ(e.what(), "El PIN del mozo son 4 números.");
    }
    EXPECT_THROW(apply_waiter_pin(nuevo, "12", store), tiquel::UserError);
    // No longer a waiter: both fields go.
    ana["role"] = "CASHIER";
    apply_waiter_pin(ana, "9999", store);
    EXPECT_FALSE(ana.contains("waiterPinHash"));
    EXPECT_FALSE(ana.contains("waiterPinSalt"));
}

TEST(WaiterPin, FiveMissesLockThePadForAMinute) {
    WaiterPinPad pad;
    std::int64_t now = 1'000'000;
    EXPECT_EQ(pad.refusal("12", now), "El PIN del mozo son 4 números.");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.record(false, now), "PIN incorrecto.");
    // A match in between starts the count again.
    EXPECT_EQ(pad.record(true, now), std::nullopt);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.record(false, now), "PIN incorrecto.");
    EXPECT_FALSE(pad.locked(now));
    EXPECT_EQ(pad.record(false, now), "PIN incorrecto.");
    EXPECT_EQ(pad.refusal("1234", now), "Demasiados intentos. Espere 60 segundos.");
    EXPECT_EQ(pad.refusal("1234", now + 58'500), "Demasiados intentos. Espere 2 segundos.");
    EXPECT_EQ(pad.refusal("1234", now + 60'000), std::nullopt);
    // The count restarted with the lock: one more miss does not lock again.
    EXPECT_EQ(pad.record(false, now + 60'000), "PIN incorrecto.");
    EXPECT_FALSE(pad.locked(now + 60'000));
}

}  // namespace
