/*
 * Builds a check that takes the hash and salt from the user's record, runs the derivation through
 * the given background and hands the verdict to the callback.
 */
#include "access/admin_password.hpp"

#include "access/password.hpp"
#include "core/fields.hpp"

namespace tiquel::access {

PasswordCheck local_password_check(core::Background background) {
    return [background](const nlohmann::json& user, const std::string& password,
                        std::function<void(PasswordVerdict)> done) {
        // Copied out before the task starts, so that it holds no reference to the caller's record.
        const PasswordHash stored{core::text_of(user, "passwordHash"), core::text_of(user, "salt")};
        core::run_then<PasswordVerdict>(
            background,
            [stored, password] {
                try {
                    return verify_password(password, stored) ? PasswordVerdict::Yes : PasswordVerdict::No;
                } catch (const std::exception&) {
                    return PasswordVerdict::Error;
                }
            },
            std::move(done));
    };
}

}  // namespace tiquel::access
