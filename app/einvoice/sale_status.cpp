/*
 * Turns a sale's stored fields into what the screen shows: a label, help text and tone for one
 * document, or counted sentences for a list. Both public functions are pure, take today's date
 * from the caller and share days_left, so a document's help and the banner agree on its deadline.
 */
#include "einvoice/sale_status.hpp"

#include <chrono>

#include "core/clock.hpp"
#include "core/fields.hpp"

namespace tiquel::einvoice {

using core::text_of;
using nlohmann::json;

namespace {

// Calendar days from `from` to `to`, both YYYY-MM-DD.
int days_between(std::string_view from, std::string_view to) {
    const auto day = [](std::string_view d) {
        const int y = std::stoi(std::string(d.substr(0, 4)));
        const unsigned m = static_cast<unsigned>(std::stoi(std::string(d.substr(5, 2))));
        const unsigned dd = static_cast<unsigned>(std::stoi(std::string(d.substr(8, 2))));
        return std::chrono::sys_days(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{dd});
    };
    // A day that is not ten characters long counts as no time elapsed, which leaves the full term.
    if (from.size() != 10 || to.size() != 10) return 0;
    return static_cast<int>((day(to) - day(from)).count());
}

// Counts from the sale's day in Lima; the last day gives 0 and a later one goes negative. A
// FACTURA created on the 1st gives 3 - 3 = 0 on the 4th and -1 on the 5th.
int days_left(const json& sale, std::string_view today) {
    const int allowed = text_of(sale, "documentType") == "FACTURA" ? 3 : 5;
    return allowed - days_between(core::lima_day_of(text_of(sale, "createdAt")), today);
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The order of the tests decides: a simulation wins over any stored status, and the settled
// statuses win over a cancelled sale. So a cancelled sale SUNAT had accepted still reads
// "Aceptado"; only an unsettled one reads "Anulada".
DocumentStatus documentStatus(const json& sale, std::string_view today) {
    const std::string status = text_of(sale, "sunatStatus");
    if (status.empty()) return {};
    const std::string cdr = text_of(sale, "sunatCdrDescription");
    const auto or_cdr = [&](const char* fallback) { return cdr.empty() ? std::string(fallback) : cdr; };
    if (sale.value("isSimulation", false)) return {"Demo", "Sin validez tributaria.", "info"};
    if (status == "ACEPTADO") return {"Aceptado", "SUNAT aceptó el comprobante.", "ok"};
    if (status == "OBSERVADO")
        return {"Aceptado con observaciones", or_cdr("Vale como comprobante; revise las observaciones."), "warning"};
    if (status == "RECHAZADO") return {"Rechazado", or_cdr("SUNAT rechazó el comprobante."), "error"};
    if (status == "SIMULADO")
        return {"Simulado", "Simulación: no se envió a SUNAT y no vale como comprobante.", "info"};
    if (status == "EXCEPCION") return {"Revisar", or_cdr("El servicio de facturación no pudo emitirlo."), "error"};
    if (text_of(sale, "status") == "CANCELLED") return {"Anulada", "Sin envío pendiente.", "info"};
    const int left = days_left(sale, today);
    // Any status not matched above lands here and is labelled as pending, with the deadline
    // wording.
    const std::string label = status == "ENVIADO" ? "Enviado, sin respuesta" : "Pendiente de envio";
    if (left < 0) return {label, "Plazo de envio vencido. Avise al contador.", "expired"};
    if (left == 0) return {label, "El plazo de envio vence hoy.", "warning"};
    if (left == 1) return {label, "El plazo de envio vence manana.", "warning"};
    return {label, "Quedan " + std::to_string(left) + " dias para el envio.", "info"};
}

// Unlike documentStatus, this leaves out cancelled sales whatever their status, and counts each
// remaining sale in one group at most.
std::vector<std::string> statusBanner(const std::vector<json>& sales, std::string_view today) {
    std::size_t expired = 0, due = 0, rejected = 0;
    for (const auto& s : sales) {
        if (text_of(s, "status") == "CANCELLED" || text_of(s, "sunatStatus").empty() || s.value("isSimulation", false))
            continue;
        const std::string status = text_of(s, "sunatStatus");
        if (status == "RECHAZADO" || status == "EXCEPCION") {
            ++rejected;
            // Refused documents need someone to look at them whatever the date, so their deadline
            // is not counted as well.
            continue;
        }
        if (status != "PENDIENTE_ENVIO" && status != "ENVIADO") continue;
        const int left = days_left(s, today);
        // With one day left or none the sale counts as due; two or more add nothing to the banner.
        if (left < 0)
            ++expired;
        else if (left <= 1)
            ++due;
    }
    std::vector<std::string> out;
    if (expired)
        out.push_back(
            counted(expired, "comprobante con plazo de envio vencido", "comprobantes con plazo de envio vencido"));
    if (due)
        out.push_back(counted(due, "comprobante vence hoy o manana sin enviarse",
                              "comprobantes vencen hoy o manana sin enviarse"));
    if (rejected)
        out.push_back(counted(rejected, "comprobante rechazado por revisar", "comprobantes rechazados por revisar"));
    return out;
}

}  // namespace tiquel::einvoice
