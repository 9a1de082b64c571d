/*
 * Answers whether a password is a user's by trying the local hash first and the cloud second.
 * verify settles what the local verdict can settle and passes the rest to ask_cloud, which hashes
 * an accepted password in the background before it answers. Each step reports through done, and
 * each callback carries a watch on this object: once it is destroyed the chain stops and done is
 * not called.
 */
#include "login/admin_password.hpp"

#include "access/password.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "login/login.hpp"
#include "records/roles.hpp"
#include "sync/cloud_session.hpp"

namespace tiquel::login {

using access::PasswordVerdict;
using core::text_of;
using nlohmann::json;

AdminPasswordCheck::AdminPasswordCheck(store::Database& db, std::function<sync::CloudSession*()> cloud,
                                       core::Background background, core::Clock clock)
    : db_(db),
      cloud_(std::move(cloud)),
      background_(std::move(background)),
      clock_(std::move(clock)),
      local_(access::local_password_check(background_)) {}

AdminPasswordCheck::~AdminPasswordCheck() { alive_.end(); }

// The returned function holds this without a watch, so it must not be called after this object is
// gone.
access::PasswordCheck AdminPasswordCheck::check() {
    return [this](const json& user, const std::string& password, std::function<void(PasswordVerdict)> done) {
        verify(user, password, std::move(done));
    };
}

void AdminPasswordCheck::verify(const json& user, const std::string& password,
                                std::function<void(PasswordVerdict)> done) {
    if (password.empty()) return done(PasswordVerdict::No);
    local_(user, password, [this, alive = alive_.watch(), user, password, done](PasswordVerdict local) {
        if (!alive) return;
        if (local == PasswordVerdict::Yes) return done(local);
        // The hash here may predate a password changed elsewhere: the cloud knows the current one.
        if (!cloud_ || !cloud_() || !store::is_manager_role(text_of(user, "role")) || text_of(user, "email").empty())
            return done(PasswordVerdict::No);
        ask_cloud(user, password, done);
    });
}

void AdminPasswordCheck::ask_cloud(const json& user, const std::string& password,
                                   std::function<void(PasswordVerdict)> done) {
    cloud_()->check_password(
        text_of(user, "email"), password,
        [this, alive = alive_.watch(), id = text_of(user, "id"), password, done](sync::CloudAnswer a) {
            if (!alive) return;
            // A refusal and a failed connection both end as No.
            if (!a.ok) return done(PasswordVerdict::No);
            auto fresh = std::make_shared<std::optional<access::PasswordHash>>();
            background_(
                [fresh, password] {
                    try {
                        *fresh = access::hash_password(password, access::kNewHashIterations);
                    } catch (const std::exception&) {
                    }
                },
                [this, alive, fresh, id, done] {
                    if (!alive) return;
                    // If hashing threw, fresh is empty: the old hash stays, and the answer is
                    // still Yes because the cloud accepted the password.
                    if (*fresh) store_user_hash(db_, clock_, id, **fresh);
                    done(PasswordVerdict::Yes);
                });
        });
}

}  // namespace tiquel::login
