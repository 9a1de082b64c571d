#pragma once
// A manager's or administrator's password checked where they stand: against the hash kept on
// this device, else, for an administrative user with an e-mail, against the cloud's login
// with a sign-in that keeps no session (the device's own cloud login stays as it was). A
// password the cloud accepted is then hashed and kept, so the next check works offline.
#include "access/admin_password.hpp"
#include "core/async.hpp"
#include "core/clock.hpp"
#include "core/lifetime.hpp"

namespace tiquel::store {
class Database;
}
namespace tiquel::sync {
class CloudSession;
}

namespace tiquel::login {

class AdminPasswordCheck {
public:
    // `cloud`: the device's cloud login when it has one (null: the local hash alone).
    AdminPasswordCheck(store::Database& db, std::function<sync::CloudSession*()> cloud, core::Background background,
                       core::Clock clock = core::wall_clock());
    ~AdminPasswordCheck();
    AdminPasswordCheck(const AdminPasswordCheck&) = delete;
    AdminPasswordCheck& operator=(const AdminPasswordCheck&) = delete;

    void verify(const nlohmann::json& user, const std::string& password,
                std::function<void(access::PasswordVerdict)> done);
    // `verify` as the screens take it.
    access::PasswordCheck check();

private:
    void ask_cloud(const nlohmann::json& user, const std::string& password,
                   std::function<void(access::PasswordVerdict)> done);

    store::Database& db_;
    std::function<sync::CloudSession*()> cloud_;
    core::Background background_;
    core::Clock clock_;
    access::PasswordCheck local_;
    core::Lifetime alive_;
};

}  // namespace tiquel::login
