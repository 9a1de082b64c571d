/*
 * Decides whether an e-mail and password may open a session on this device. login_with_password
 * checks the lockout, finds the user in the local database, then proves the password: managers
 * through the cloud's sign-in, other roles against the stored hash. A wrong password goes to
 * fail_counted; a right one goes through finish_checked to finish, which clears the count and
 * checks that the user belongs to this device's business. Hashing runs in the background, and
 * later steps stop without calling done once the service is destroyed.
 */
#include "login/login.hpp"

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "records/roles.hpp"
#include "store/business.hpp"
#include "store/database.hpp"
#include "sync/cloud_session.hpp"

namespace tiquel::login {

using core::text_of;

using nlohmann::json;

namespace {

std::string normal(const std::string& email) { return core::lower_case(core::trim(email)); }

}  // namespace

std::optional<json> find_local_user(store::Database& db, const std::string& email) {
    const std::string wanted = normal(email);
    // Without this, an empty e-mail would match the first users stored without one.
    if (wanted.empty()) return std::nullopt;
    const auto users = db.read({"users"}, [](store::Transaction& tx) { return tx.find("users"); });
    std::optional<json> found;
    for (const auto& u : users) {
        if (normal(text_of(u, "email")) != wanted) continue;
        // When several records share an e-mail the earliest createdAt wins, compared as text; on a
        // tie the first one read stays.
        if (!found || text_of(u, "createdAt") < text_of(*found, "createdAt")) found = u;
    }
    return found;
}

LoginService::LoginService(LoginOptions options) : options_(std::move(options)) {}

LoginService::~LoginService() { alive_.end(); }

std::string LoginService::root_of(const std::string& tenant) const {
    return options_.db->read({"tenants"}, [&](store::Transaction& tx) { return store::business_root(tx, tenant); });
}

void LoginService::login_with_password(const std::string& raw_email, const std::string& password,
                                       const std::string& device_tenant, std::function<void(LoginResult)> done) {
    const std::string email = normal(raw_email);
    // Comes before the lookup and any password work, so a locked address gets the lockout's
    // message even with the right password.
    if (auto locked = options_.lockout->check(kLoginScope, email, core::millis_of(options_.clock()))) {
        done({false, nullptr, *locked, false});
        return;
    }
    const auto user = find_local_user(*options_.db, email);
    if (!user) {
        done({false, nullptr, kBadCredentials, true});
        return;
    }
    const std::string role = text_of(*user, "role");
    const bool manager = store::is_manager_role(role);
    // Refused before the password is looked at, so this attempt adds nothing to the lockout count.
    if (!manager && options_.platform == "WEB") {
        done({false, nullptr, kCashiersUseApp + options_.download_page, false});
        return;
    }
    const auto alive = alive_.watch();
    if (manager) {
        options_.cloud->sign_in(email, password,
                                [this, alive, user = *user, email, password, device_tenant, done](sync::CloudAnswer a) {
                                    if (!alive) return;
                                    // The cloud gave no verdict on the password, so the attempt is
                                    // not counted as a failure.
                                    if (!a.ok && (a.network_error || a.status == 0)) {
                                        done({false, nullptr, kAdminsNeedInternet, false});
                                        return;
                                    }
                                    if (!a.ok) {
                                        fail_counted(email, kBadCredentials, done);
                                        return;
                                    }
                                    // The local hash follows the cloud's password.
                                    auto fresh = std::make_shared<std::optional<access::PasswordHash>>();
                                    // A throw while hashing leaves fresh empty: the login goes on
                                    // and the previous local hash stays.
                                    options_.background(
                                        [fresh, password] {
                                            try {
                                                *fresh = access::hash_password(password, access::kNewHashIterations);
                                            } catch (const std::exception&) {
                                            }
                                        },
                                        [this, alive, fresh, user, email, device_tenant, done] {
                                            if (!alive) return;
                                            if (*fresh) store_hash(text_of(user, "id"), **fresh);
                                            finish_checked(user, email, device_tenant, done);
                                        });
                                });
        return;
    }
    // A store role: the hash on this device decides; a weak one is replaced on the way.
    struct Check {
        bool ok = false;
        std::optional<access::PasswordHash> stronger;
    };
    // Shared by the background work, which fills it, and the reply, which reads it afterwards.
    auto check = std::make_shared<Check>();
    const access::PasswordHash stored{text_of(*user, "passwordHash"), text_of(*user, "salt")};
    options_.background(
        [check, stored, password] {
            check->ok = access::verify_password(password, stored);
            // Only a password just proved right can be rehashed, since the stored hash cannot be
            // turned into a stronger one. The iteration count is read from the salt text, and a
            // hash already at kNewHashIterations or above is left alone.
            if (check->ok && access::salt_iterations(stored.salt) < access::kNewHashIterations) {
                try {
                    check->stronger = access::hash_password(password, access::kNewHashIterations);
                } catch (const std::exception&) {
                }
            }
        },
        [this, alive, check, user = *user, email, device_tenant, done] {
            if (!alive) return;
            if (!check->ok) {
                fail_counted(email, kWrongPassword, done);
                return;
            }
            if (check->stronger) store_hash(text_of(user, "id"), *check->stronger);
            finish_checked(user, email, device_tenant, done);
        });
}

void LoginService::fail_counted(const std::string& email, const std::string& message,
                                std::function<void(LoginResult)> done) {
    // The failure is registered first, so the attempt that reaches the limit already gets the
    // lockout's message, recognised by its opening word. Other answers from the lockout give way
    // to the caller's message.
    const std::string answer =
        options_.lockout->register_failure(kLoginScope, email, core::millis_of(options_.clock()));
    // The count of remaining attempts is not shown on this form.
    done({false, nullptr, answer.rfind("Demasiados", 0) == 0 ? answer : message, false});
}

void LoginService::finish_checked(const json& checked, const std::string& email, const std::string& device_tenant,
                                  std::function<void(LoginResult)> done) {
    // An exception from the database becomes an answer here, so the form is not left waiting.
    try {
        finish(checked, email, device_tenant, done);
    } catch (const std::exception& e) {
        log::warn("login", std::string("error del almacen local: ") + e.what());
        done({false, nullptr, kLocalStoreError, false});
    }
}

void LoginService::finish(const json& checked, const std::string& email, const std::string& device_tenant,
                          const std::function<void(LoginResult)>& done) {
    // The password was right, so earlier failures are forgotten even if the business check below
    // refuses the login.
    options_.lockout->clear(kLoginScope, email);
    // The record as it is now (with a renewed hash, if one was stored).
    json user = checked;
    // If the record has since been removed, the copy that was checked is used.
    if (auto now = options_.db->read({"users"},
                                     [&](store::Transaction& tx) { return tx.get("users", text_of(checked, "id")); }))
        user = std::move(*now);
    const std::string role = text_of(user, "role");
    const std::string business = root_of(text_of(user, "tenantId"));
    std::string target = device_tenant;
    // An approved store for the user's business takes the place of the device's own store in the
    // comparison below.
    if (options_.approved_store)
        if (const auto store = options_.approved_store(business)) target = *store;
    // Both sides are reduced to their business root, so a user of one store may enter on a device
    // of another store of the same business. SUPERADMIN is exempt.
    if (role != "SUPERADMIN" && business != root_of(target)) {
        // Managers got here through the cloud's sign_in, so that session is closed before
        // refusing; other roles never opened one.
        if (store::is_manager_role(role)) options_.cloud->sign_out();
        done({false, nullptr, kOtherBusiness, true});
        return;
    }
    log::info("login", "inicio de sesion de un usuario con rol " + role);
    done({true, std::move(user), "", false});
}

void LoginService::store_hash(const std::string& user_id, const access::PasswordHash& hash) {
    store_user_hash(*options_.db, options_.clock, user_id, hash);
}

// A failed write is logged and swallowed, because the password has already been accepted and the
// old hash can stay.
void store_user_hash(store::Database& db, const core::Clock& clock, const std::string& user_id,
                     const access::PasswordHash& hash) {
    try {
        db.write({"users"}, [&](store::Transaction& tx) {
            // Read again inside the write, so that only these three fields change on the current
            // record and a user deleted meanwhile is not brought back.
            auto user = tx.get("users", user_id);
            if (!user) return;
            (*user)["passwordHash"] = hash.hash;
            (*user)["salt"] = hash.salt;
            (*user)["updatedAt"] = core::iso_utc(clock());
            tx.put("users", *user);
        });
    } catch (const std::exception& e) {
        log::warn("login", std::string("no se pudo renovar la clave guardada: ") + e.what());
    }
}

}  // namespace tiquel::login
