// Failed attempts and their lock, kept in the store: the sequence on a clock the test moves,
// the key's normal form, and a lock that outlives a restart.
#include <gtest/gtest.h>

#include "store/lockout.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"

namespace {

using tiquel::store::Lockout;

TEST(Lockout, FiveFailuresLockForFiveMinutes) {
    tiquel::test::TempStore store;
    Lockout lockout(*store.db);
    const std::int64_t t0 = 1'765'000'000'000;
    std::vector<std::string> answers;
    for (int i = 0; i < 5; ++i) answers.push_back(lockout.register_failure("login", "caja@eltrigal.pe", t0 + i * 1000));
    EXPECT_EQ(answers,
              (std::vector<std::string>{"Dato incorrecto. Quedan 4 intentos.", "Dato incorrecto. Quedan 3 intentos.",
                                        "Dato incorrecto. Quedan 2 intentos.", "Dato incorrecto. Quedan 1 intentos.",
                                        "Demasiados intentos. Espere 5 min antes de volver a intentar."}));
    const std::int64_t locked_at = t0 + 4000;
    // While locked a failure changes nothing; the wait is rounded up, at least one minute.
    EXPECT_EQ(lockout.register_failure("login", "caja@eltrigal.pe", locked_at + 60'000),
              "Demasiados intentos. Espere 4 min antes de volver a intentar.");
    EXPECT_EQ(lockout.check("login", "caja@eltrigal.pe", locked_at + 299'000),
              "Demasiados intentos. Espere 1 min antes de volver a intentar.");
    // Capitals and spaces name the same e-mail.
    EXPECT_TRUE(lockout.check("login", "  Caja@ElTrigal.PE ", locked_at + 1000));
    // Another scope or identifier is not locked.
    EXPECT_FALSE(lockout.check("void-code", "caja@eltrigal.pe", locked_at + 1000));
    EXPECT_FALSE(lockout.check("login", "admin@eltrigal.pe", locked_at + 1000));

    // The lock outlives a restart, and ends by its time with a fresh count.
    Lockout after_restart(*store.db);
    EXPECT_TRUE(after_restart.check("login", "caja@eltrigal.pe", locked_at + 1000));
    EXPECT_FALSE(after_restart.check("login", "caja@eltrigal.pe", locked_at + 300'000));
    EXPECT_EQ(after_restart.register_failure("login", "caja@eltrigal.pe", locked_at + 300'000),
              "Dato incorrecto. Quedan 4 intentos.");
    // A success clears it.
    after_restart.clear("login", "CAJA@eltrigal.pe");
    EXPECT_EQ(after_restart.register_failure("login", "caja@eltrigal.pe", locked_at + 301'000),
              "Dato incorrecto. Quedan 4 intentos.");
    EXPECT_EQ(Lockout::key("login", " Caja@ElTrigal.pe "), "lockout:login:caja@eltrigal.pe");
}

}  // namespace
