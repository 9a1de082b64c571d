/*
 * Turns a shift's stored sales into a list the screen can filter and search. auditSales gathers
 * the sales from the store, auditEntry reduces each one to a method class, a folded text and a
 * display row, and auditPage walks those entries to pick the matching rows. AuditList keeps the
 * entries between calls under the shift id and the store generation, so a keystroke costs only a
 * text search. auditMatches builds a throwaway entry for a single sale and applies the same test,
 * so both ways agree.
 */
#include "corrections/shift_audit.hpp"

#include <algorithm>
#include <set>

#include "core/fields.hpp"
#include "core/text.hpp"
#include "corrections/correction_commands.hpp"
#include "einvoice/document_request.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_recording.hpp"
#include "store/database.hpp"

namespace tiquel::corrections {

using core::text_of;

namespace {

// Two payment parts make a sale mixed whatever its stored method says: one saved as CASH with two
// parts is found under MIXED and not under CASH.
bool mixed(const Json& sale) {
    const Json* payments = core::member(sale, "payments");
    return text_of(sale, "paymentMethod") == "MIXED" || (payments && payments->is_array() && payments->size() > 1);
}

std::string number(const Json& sale) {
    return pos::receiptNumber(text_of(sale, "series"), static_cast<std::int64_t>(core::number_of(sale, "correlative")));
}

// The business name wins over the personal one. The result is empty when the sale has neither;
// auditRow then shows a general label, which never enters the searchable text.
std::string customer(const Json& sale) {
    std::string name = text_of(sale, "customerBusinessName");
    if (name.empty()) name = text_of(sale, "customerName");
    return name;
}

}  // namespace

Json auditFilters() {
    return Json::array({{{"code", "ALL"}, {"label", "Todos"}},
                        {{"code", "CASH"}, {"label", "Efectivo"}},
                        {{"code", "YAPE"}, {"label", "Yape"}},
                        {{"code", "CARD"}, {"label", "Tarjeta"}},
                        {{"code", "MIXED"}, {"label", "Mixto"}}});
}

bool auditMatches(const Json& sale, const std::string& filter, const std::string& search) {
    return auditEntryMatches(auditEntry(sale), filter, core::search_fold(core::trim(search)));
}

Json auditRow(const Json& sale) {
    std::string items;
    const Json* lines = core::member(sale, "items");
    if (lines && lines->is_array())
        for (const auto& item : *lines) {
            if (!text_of(item, "comboParentId").empty()) continue;  // a combo shows as the combo
            items += (items.empty() ? "" : " · ") + money::numberText(core::number_of(item, "quantity")) + "x " +
                     text_of(item, "productName");
        }
    // When the date cannot be turned into a Lima time, the row keeps an empty time instead of
    // failing.
    const auto at = einvoice::limaDateTime(text_of(sale, "createdAt"));
    const std::string name = customer(sale);
    return {{"id", text_of(sale, "id")},
            {"document", std::string(pos::documentTypeLabel(text_of(sale, "documentType")))},
            {"number", number(sale)},
            {"time", at ? at->second.substr(0, 5) : std::string()},
            {"customer", name.empty() ? std::string("Público General") : name},
            {"items", items},
            {"method", mixed(sale) ? std::string("Mixto") : methodLabel(text_of(sale, "paymentMethod"))},
            {"total", money::formatSoles(money::safeCents(core::number_of(sale, "totalAmount")))},
            {"cancelled", text_of(sale, "status") == "CANCELLED"}};
}

std::vector<Json> auditSales(store::Transaction& tx, const Json& shift) {
    const std::string id = text_of(shift, "id"), tenantId = text_of(shift, "tenantId");
    const std::string cashier = text_of(shift, "cashierId"), opened = text_of(shift, "openedAt");
    std::vector<Json> out;
    std::set<std::string> seen;
    // Both scans below feed this one filter. The id set drops a sale that is found by its shift
    // and then again by its cashier.
    const auto keep = [&](Json&& sale) {
        if (text_of(sale, "tenantId") != tenantId || !seen.insert(text_of(sale, "id")).second) return true;
        const Json* items = core::member(sale, "items");
        // Lines already embedded in the sale are used as they are; otherwise withItems supplies
        // them from the same transaction.
        out.push_back(items && items->is_array() && !items->empty() ? std::move(sale) : pos::withItems(tx, sale));
        return true;
    };
    tx.each("sales", store::Query::where("shiftId").equals(id), keep);
    // Without a cashier or an opening time only the sales carrying the shift id are listed. The
    // upper bound "9999" sorts after the ISO timestamps in use, which leaves the range open
    // towards the present.
    if (!cashier.empty() && !opened.empty()) {
        // The store's sales since the opening, not the cashier's whole history.
        tx.each("sales",
                store::Query::where("tenantId+createdAt")
                    .between(Json::array({tenantId, opened}), Json::array({tenantId, "9999"}), true, true),
                [&](Json&& sale) {
                    // The range covers the whole store, so the cashier is compared here, sale by
                    // sale.
                    if (text_of(sale, "cashierId") == cashier) keep(std::move(sale));
                    return true;
                });
    }
    // Newest first, each time read once.
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) order.emplace_back(text_of(out[i], "createdAt"), i);
    // ISO timestamps sort as text in time order. Sales with the same timestamp keep the order in
    // which they were gathered, those found by shift id first.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> sorted;
    sorted.reserve(out.size());
    for (const auto& [at, i] : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

AuditEntry auditEntry(const Json& sale) {
    AuditEntry e;
    e.method = mixed(sale) ? "MIXED" : text_of(sale, "paymentMethod");
    std::string text = number(sale) + "\n" + customer(sale) + "\n" + text_of(sale, "customerDocumentNumber");
    // Combo components are searchable here although auditRow leaves them out, so a search may find
    // a sale by a product its row does not show.
    const Json* items = core::member(sale, "items");
    if (items && items->is_array())
        for (const auto& item : *items) text += "\n" + text_of(item, "productName");
    e.folded = core::search_fold(text);
    e.row = auditRow(sale);
    return e;
}

// The search must already be folded the way the entry was, since the comparison is exact. A method
// outside the offered filters passes only under ALL or an empty filter.
bool auditEntryMatches(const AuditEntry& entry, const std::string& filter, const std::string& foldedSearch) {
    if (!filter.empty() && filter != "ALL" && entry.method != filter) return false;
    return foldedSearch.empty() || entry.folded.find(foldedSearch) != std::string::npos;
}

Json auditPage(const std::vector<AuditEntry>& entries, const std::string& filter, const std::string& search,
               std::size_t limit) {
    const std::string wanted = core::search_fold(core::trim(search));
    Json rows = Json::array();
    std::size_t matched = 0;
    for (const auto& e : entries) {
        if (!auditEntryMatches(e, filter, wanted)) continue;
        // The loop goes on past the limit to finish the count: 250 matches with a limit of 100
        // give matched 250 and 100 rows.
        if (++matched <= limit) rows.push_back(e.row);
    }
    return {{"matched", matched}, {"rows", std::move(rows)}};
}

// The reference points into this object, and the next call that reads again replaces what it
// refers to. A shift without an id is read on every call.
const std::vector<AuditEntry>& AuditList::entries(store::Transaction& tx, const Json& shift, std::uint64_t generation) {
    const std::string id = text_of(shift, "id");
    if (!shiftId_.empty() && id == shiftId_ && generation == generation_) return entries_;
    entries_.clear();
    for (const auto& sale : auditSales(tx, shift)) entries_.push_back(auditEntry(sale));
    shiftId_ = id;
    generation_ = generation;
    return entries_;
}

}  // namespace tiquel::corrections
