#pragma once
// "Ventas & Facturacion": the store's sales of a Lima day, newest first, with where each
// electronic document stands; its XML and CDR as files, and "reenviar".
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
}

namespace tiquel::pos {

class SalesList {
public:
    SalesList(store::Database& db, shell::SessionSource session, core::Clock clock = core::wall_clock())
        : db_(db), session_(std::move(session)), clock_(std::move(clock)) {}
    // Asked to try a real document again at once.
    void set_outbox_wake(std::function<void(const std::string& tenantId)> wake) { wake_ = std::move(wake); }
    void register_commands(core::CommandTable& table);

    // {day, rows, banner, empty}; an empty day is today in Lima.
    nlohmann::json day(const std::string& day);
    // {fileName, mediaType, data}: the document's XML (a demo sale without one is simulated
    // first) or its CDR.
    nlohmann::json xml(const std::string& saleId);
    nlohmann::json cdr(const std::string& saleId);
    // {message}: a demo document made again, or a real one handed to the outbox.
    nlohmann::json resend(const std::string& saleId);

private:
    shell::Session allowed();
    nlohmann::json sale_of(const shell::Session& e, const std::string& saleId);
    nlohmann::json simulated(const shell::Session& e, const nlohmann::json& sale);

    store::Database& db_;
    shell::SessionSource session_;
    core::Clock clock_;
    std::function<void(const std::string&)> wake_;
};

}  // namespace tiquel::pos
