#pragma once
// "Personalización del negocio" and the stores of a business: each section read and saved on
// the store's record (one transaction, then up to the cloud), a new branch store, the list of
// stores and their own data. Only an administrator of the business changes them; the store
// comes from the session and must be one of its business.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "access/admin_password.hpp"
#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/lifetime.hpp"
#include "shell/session.hpp"
#include "store/sync_queue.hpp"

namespace tiquel::store {
class Database;
}

namespace tiquel::settings {

using Json = nlohmann::json;

class BusinessSettings {
public:
    BusinessSettings(store::Database& db, shell::SessionSource session, access::PasswordCheck password_check,
                     core::Clock clock = core::wall_clock());
    void set_queue_listener(store::QueueListener listener) { queue_changed_ = std::move(listener); }
    void register_commands(core::CommandTable& table);

    // Every section's view of a store of the business (empty: the store in use).
    Json view(const std::string& store_id);
    // A section saved; the sections that change how the till takes money ask the password.
    Json save(const std::string& store_id, const std::string& section, const Json& values);
    void save_confirmed(const std::string& store_id, const std::string& section, const Json& values,
                        const std::string& password, core::CommandTable::Done done);
    // What the typed values would show: the receipt's header at the chosen width, the IGV rate of
    // today and its banner, or which modules the business would offer.
    Json preview(const std::string& store_id, const std::string& section, const Json& values);
    // Whether saving `values` in `section` asks the administrator's password first.
    bool needs_password(const std::string& store_id, const std::string& section, const Json& values);

    // The business's stores, and a new branch made from the store in use.
    Json stores();
    Json add_store(const Json& form);
    // A store's own name and receipt data.
    Json save_store(const std::string& store_id, const Json& form);

private:
    shell::Session admin();
    Json store_of(const shell::Session& e, const std::string& store_id);
    Json write_section(const shell::Session& e, const std::string& store_id, const std::string& section,
                       const Json& values);

    store::Database& db_;
    shell::SessionSource session_;
    access::PasswordCheck password_check_;
    core::Clock clock_;
    store::QueueListener queue_changed_;
    core::Lifetime lifetime_;
};

}  // namespace tiquel::settings
