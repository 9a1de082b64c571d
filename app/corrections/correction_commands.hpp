#pragma once
// The screens' side of the corrections: what the dialogs "Anular Venta & Devolver Stock" and
// "Corregir Método de Pago" show, the corrections themselves (or the request for them when an
// administrator must consent), and the approved requests applied on the till that asked.
// Who acts, their role and their shift come from the session, never from the arguments.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/approvals.hpp"
#include "corrections/sale_corrections.hpp"
#include "corrections/shift_audit.hpp"
#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}

namespace tiquel::corrections {

// "Anular B001-000012 por S/ 14.60"; "B001-000012: Efectivo a Yape por S/ 25.00".
std::string cancelSummary(const Json& sale);
std::string changeSummary(const Json& sale, const std::string& newMethod);
// "Se restarán S/ 25.00 de Efectivo y se sumarán a Yape, cuadrando la gaveta y los canales
// digitales."
std::string changeEffect(const Json& sale, const std::string& newMethod);
std::string methodLabel(const std::string& method);

class CorrectionCommands {
public:
    CorrectionCommands(store::Database& db, SaleCorrections& corrections, approvals::Approvals& approvals,
                       shell::SessionSource session)
        : db_(db), corrections_(corrections), approvals_(approvals), session_(std::move(session)) {}
    void register_commands(core::CommandTable& table);
    // Applies approved cancellations and payment changes as their requester.
    void register_appliers();

    Json cancelDialog(const std::string& saleId);
    // Cancels at once, or sends the request when `request` is set; {message}.
    Json cancel(const std::string& saleId, const std::string& chosen, const std::string& details,
                const Json& authorization, bool request);
    Json changeDialog(const std::string& saleId);
    Json changePayment(const std::string& saleId, const std::string& newMethod, const std::string& reason,
                       const Json& authorization, bool request);
    // "Arqueo y cuadre de caja" of this till's open shift, its sales filtered and searched.
    Json audit(const std::string& filter, const std::string& search, std::size_t limit = kAuditPage);
    // The sales of the audit at a keystroke: {`matched`, `rows`}, the first `limit` rows.
    Json auditRows(const std::string& filter, const std::string& search, std::size_t limit);
    // The difference texts of the declared Yape and card totals against the system's.
    Json auditDeclared(const Json& yape, const Json& card);

private:
    Json saleOf(const shell::Session& s, const std::string& saleId);
    std::optional<Json> currentShift(const shell::Session& s);
    CorrectionInput inputFor(const shell::Session& s, const std::string& saleId, const std::string& reason,
                             const approvals::Authorization& authorization);

    store::Database& db_;
    SaleCorrections& corrections_;
    approvals::Approvals& approvals_;
    shell::SessionSource session_;
    AuditList list_;  // the screen and its keystrokes run on the loop
};

}  // namespace tiquel::corrections
