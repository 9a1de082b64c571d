/*
 * Turns a stored sale into a cancelled one, or one paid by another method, and carries the
 * consequences through credit, shift totals, stock, repair orders and the sync queue. Both
 * corrections run the same way: refusals and consent are settled by `check` before the write, then
 * one transaction reads the sale again and changes it. Inside the transaction an untouched copy of
 * the sale feeds the later steps, since those need the amounts and payments as they were sold. An
 * exception in any step leaves the whole correction unwritten, and listeners are told after the
 * write returns.
 */
#include "corrections/sale_corrections.hpp"

#include <map>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "credit/credit_accounts.hpp"
#include "credit/ledger.hpp"
#include "einvoice/outbox.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_recording.hpp"
#include "shifts/shift_totals.hpp"
#include "store/database.hpp"

namespace tiquel::corrections {

using core::text_of;

namespace {

// Both offered by `cancellationReasons` and compared in `cancellationReason`, so the two must keep
// sharing this one constant.
constexpr const char* kOtherReason = "Otro motivo (especificar)";

bool is_superadmin(const Json& user) { return text_of(user, "role") == "SUPERADMIN"; }

// Keeps an absent shift or authorizer as null in the records instead of an empty string.
Json nullable(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The customer whose credit the sale carries, with its opening balance frozen before the sale
// changes; nothing when the sale carries none.
std::optional<std::string> freezeCredit(store::Transaction& tx, const Json& sale, core::TimePoint now) {
    // Callers must run this before they put the changed sale and pass the returned id to
    // `refreshBalance` afterwards. A sale without credit, or whose customer is gone, gives
    // nothing, and the correction goes on without the credit step.
    if (credit::saleCreditAmount(sale) <= 0) return std::nullopt;
    const std::string customerId = text_of(sale, "customerId");
    auto customer = tx.get("customers", customerId);
    if (!customer) return std::nullopt;
    credit::freezeOpeningBalance(tx, *customer, now);
    return customerId;
}

// The shift that takes the correction: this till's open shift, else the sale's own; skipped
// when missing or of another store. Its id, or empty.
std::string adjustShift(store::Transaction& tx, const CorrectionInput& in, const Json& sale,
                        const std::function<Json(const Json& shift, bool ownShift)>& adjusted) {
    // The till's open shift wins over the sale's own because that is where the money moves now. A
    // sale of shift A cancelled while shift B is open adjusts B, with `ownShift` false; with no
    // open shift given, A is adjusted and `ownShift` is true.
    const std::string own = text_of(sale, "shiftId");
    const std::string id = in.currentShift ? text_of(*in.currentShift, "id") : own;
    if (id.empty()) return "";
    const auto shift = tx.get("cashShifts", id);
    // The shift is read from the transaction, not taken from `in.currentShift`, which may be stale
    // by now. A shift that doesn't fit is no error: the correction is still recorded, with a null
    // `adjustedShiftId`.
    if (!shift || text_of(*shift, "tenantId") != text_of(sale, "tenantId")) return "";
    // Closed on another screen meanwhile: its figures no longer change.
    if (in.currentShift && text_of(*shift, "status") != "OPEN") throw UserError(kShiftNoLongerOpen);
    // The callback works out the new totals, so cancelling and changing the payment share the
    // choice of shift above.
    tx.put("cashShifts", adjusted(*shift, id == own));
    return id;
}

// The sale's own shift, else the shift in use, else none.
Json recordShift(const CorrectionInput& in, const Json& sale) {
    // The order here is the reverse of `adjustShift`: this names where the sale was made, the
    // other where the money was moved. For a sale of shift A corrected during shift B, the record
    // holds `shiftId` A and `adjustedShiftId` B.
    if (const std::string own = text_of(sale, "shiftId"); !own.empty()) return own;
    if (in.currentShift) return nullable(text_of(*in.currentShift, "id"));
    return nullptr;
}

// Adds the units of the sale's lines back to their products, gathering them per product first and
// writing each product once.
void returnStock(store::Transaction& tx, const Json& sale) {
    const std::string tenantId = text_of(sale, "tenantId");
    // Holds the running stock by product id, so a product sold on several lines accumulates. With
    // a stock of 10 and two lines of 2 and 1.5 units, the entry goes to 12 and then 13.5 before
    // the single put.
    std::map<std::string, Json> changed;
    const Json withLines = pos::withItems(tx, sale);
    for (const auto& line : withLines["items"]) {
        if (!pos::lineMovesStock(line)) continue;
        const std::string id = text_of(line, "productId");
        auto it = changed.find(id);
        if (it == changed.end()) {
            auto product = tx.get("products", id);
            // A product that no longer exists or belongs to another store is passed over; the
            // cancellation doesn't fail for it.
            if (!product || text_of(*product, "tenantId") != tenantId) continue;
            it = changed.emplace(id, std::move(*product)).first;
        }
        it->second["currentStock"] = money::sumRounded(
            std::vector<double>{core::number_of(it->second, "currentStock"), pos::itemStockUnits(line)}, 3);
    }
    for (auto& [id, product] : changed) tx.put("products", product);
}

// A repair order charged by this sale gets its lines back and an event saying the charge was
// cancelled.
void releaseServiceOrder(store::Transaction& tx, const Json& sale, const std::string& at) {
    const std::string saleId = text_of(sale, "id"), tenantId = text_of(sale, "tenantId");
    // Keyed by order, so an order with several lines in this sale gets one event, not one per
    // line.
    std::map<std::string, std::string> orders;  // order id → store id
    for (auto line : tx.find("serviceOrderLines", store::Query::where("saleId").equals(saleId))) {
        if (text_of(line, "tenantId") != tenantId) continue;
        orders.emplace(text_of(line, "orderId"), text_of(line, "storeId"));
        // Clearing the sale id is what frees the line: the search above finds charged lines by
        // that field.
        line["saleId"] = nullptr;
        line["updatedAt"] = at;
        tx.put("serviceOrderLines", line);
    }
    for (const auto& [orderId, storeId] : orders) {
        tx.put("serviceOrderEvents", {{"id", core::new_uuid()},
                                      {"tenantId", tenantId},
                                      {"storeId", storeId},
                                      {"orderId", orderId},
                                      {"type", "CHARGE"},
                                      {"cancelled", true},
                                      {"saleId", saleId},
                                      {"createdAt", at}});
    }
}

}  // namespace

// A sale of another store gets the same answer as one that doesn't exist. The cancelled test comes
// last, so a foreign sale's state isn't revealed.
Json readActiveSale(store::Transaction& tx, const std::string& saleId, const std::string& tenantId) {
    auto sale = saleId.empty() ? std::nullopt : tx.get("sales", saleId);
    if (!sale || (!tenantId.empty() && text_of(*sale, "tenantId") != tenantId)) throw UserError(kSaleMissing);
    if (text_of(*sale, "status") == "CANCELLED") throw UserError(kSaleCancelled);
    return *sale;
}

std::string cancellationReason(const std::string& chosen, const std::string& details) {
    const std::string more(core::trim(details));
    // The match is exact and made before trimming. Details left blank here give an empty reason,
    // which `cancelSale` refuses.
    if (chosen == kOtherReason) return more;
    const std::string reason(core::trim(chosen));
    if (reason.empty()) return more;
    // For example "Error del cajero en cantidad o producto" with details " 2 cajas " gives "Error
    // del cajero en cantidad o producto — 2 cajas".
    return more.empty() ? reason : reason + " — " + more;
}

Json cancellationReasons() {
    return Json::array({"Cliente canceló el pedido / desistió", "Error del cajero en cantidad o producto",
                        "Error en el método de pago seleccionado", "Producto en mal estado o defectuoso",
                        kOtherReason});
}

// The `method` values must stay among those `checkPaymentChange` accepts; CREDIT is left out
// because it is refused there.
Json correctionMethods() {
    return Json::array(
        {{{"method", "CASH"}, {"label", "Efectivo"}, {"description", "Dinero físico en monedas y billetes en gaveta"}},
         {{"method", "YAPE"}, {"label", "Yape"}, {"description", "Billetera digital a número de celular / QR"}},
         {{"method", "CARD"},
          {"label", "Tarjeta (POS)"},
          {"description", "Voucher de terminal POS físico (Izipay/Niubiz)"}}});
}

SaleCorrections::Checked SaleCorrections::check(const CorrectionInput& in, approvals::Action action, const Json& match,
                                                const char* otherStore) {
    Checked c;
    // Read without a store on purpose: a sale of another store must reach the next test and get
    // the `otherStore` message, not "La venta no existe". A SUPERADMIN may go past that test.
    c.sale = db_.read({"sales"}, [&](store::Transaction& tx) { return readActiveSale(tx, in.saleId); });
    if (!is_superadmin(in.user) && text_of(c.sale, "tenantId") != in.tenantId) throw UserError(otherStore);
    const approvals::Actor actor{in.tenantId, text_of(in.user, "id"), text_of(in.user, "name"),
                                 text_of(in.user, "role")};
    // Consent is asked in the sale's store, which for a SUPERADMIN can differ from `in.tenantId`.
    // `match` ties it to this sale and, for a payment change, to the new method.
    c.authorizer = approvals_.authorize(text_of(c.sale, "tenantId"), action, actor, in.authorization, match);
    // The shift's cashier is recorded ahead of the session's user. Id and name are taken from the
    // same source, so they can't describe two different people.
    if (in.currentShift && !text_of(*in.currentShift, "cashierId").empty()) {
        c.cashierId = text_of(*in.currentShift, "cashierId");
        c.cashierName = text_of(*in.currentShift, "cashierName");
    } else {
        c.cashierId = text_of(in.user, "id");
        c.cashierName = text_of(in.user, "name");
    }
    // A missing id stops the correction, while a missing name falls back to a generic one: the
    // record needs someone to point to, not a label.
    if (c.cashierId.empty()) throw UserError(kNoPerformer);
    if (c.cashierName.empty()) c.cashierName = "Cajero";
    return c;
}

// Takes the sale through refusals, credit, shift, audit record, credit note, stock and repair
// orders, then queues the marker. The returned record is the one stored.
Json SaleCorrections::cancelSale(const CorrectionInput& in) {
    const std::string reason(core::trim(in.reason));
    if (reason.empty()) throw UserError(kNoCancelReason);
    const Checked c = check(in, approvals::Action::CancelSale, {{"saleId", in.saleId}},
                            "Violacion de seguridad multi-tenant: no autorizado para anular venta de otra tienda");
    const std::string tenantId = text_of(c.sale, "tenantId");
    // Set inside the transaction and read after it, to decide whether the outbox listener is
    // called.
    bool creditNote = false;
    const Json record = db_.write(
        {"sales", "saleItems", "saleCancellations", "products", "cashShifts", "syncQueue", "approvalRequests",
         "sunatOutbox", "customers", "customerPayments", "serviceOrderLines", "serviceOrderEvents"},
        [&](store::Transaction& tx) {
            // One instant serves the sale, the record, the event and the queue marker, so their
            // times agree.
            const auto now = clock_();
            const std::string at = core::iso_utc(now);
            // Read again: a cancellation made meanwhile (another till, an approval) returns no stock twice.
            Json sale = readActiveSale(tx, in.saleId, tenantId);
            // Marked in the same transaction as the correction, so a later failure doesn't use up
            // the approval.
            approvals_.mark_applied(tx, in.authorization);
            const auto customer = freezeCredit(tx, sale, now);
            // Copied before the status changes; the shift, credit note, stock and repair order
            // steps work from the sale as it was sold.
            const Json before = sale;
            sale["status"] = "CANCELLED";
            sale["cancelledAt"] = at;
            sale["updatedAt"] = at;
            tx.put("sales", sale);
            // Must follow the put, so the balance is refreshed with the sale already cancelled.
            if (customer) credit::refreshBalance(tx, *customer, now);

            // This throws if the till's shift was closed meanwhile, which undoes the sale and
            // credit changes made above.
            const std::string adjusted = adjustShift(tx, in, before, [&](const Json& shift, bool own) {
                return shifts::removeSaleFromShift(shift, before, own);
            });
            Json cancellation = {{"id", core::new_uuid()},
                                 {"saleId", in.saleId},
                                 {"tenantId", tenantId},
                                 {"shiftId", recordShift(in, before)},
                                 {"cashierId", c.cashierId},
                                 {"cashierName", c.cashierName},
                                 {"reason", reason},
                                 {"refundAmount", core::number_of(before, "totalAmount")},
                                 {"paymentMethod", text_of(before, "paymentMethod")},
                                 {"cancelledAt", at},
                                 {"authorizedByUserId", c.authorizer ? nullable(c.authorizer->id) : Json(nullptr)},
                                 {"authorizedByName", c.authorizer ? nullable(c.authorizer->name) : Json(nullptr)},
                                 // Where the refund was counted: the shift that paid it back.
                                 {"adjustedShiftId", nullable(adjusted)}};
            creditNote = einvoice::needsCreditNote(before);
            if (creditNote) {
                // Without a series for this device, an empty code is passed and the entry is still
                // added.
                const auto series = numbering_.readDeviceSeries(tenantId);
                einvoice::addCreditNoteEntry(tx, before, cancellation, series ? series->code : "", now);
            }
            tx.put("saleCancellations", cancellation);
            returnStock(tx, before);
            releaseServiceOrder(tx, before, at);
            store::enqueue(tx, {tenantId,
                                "CANCEL_SALE",
                                {{"saleId", in.saleId},
                                 {"reason", reason},
                                 {"cancelledAt", at},
                                 {"authorizedByUserId", cancellation["authorizedByUserId"]},
                                 {"authorizedByName", cancellation["authorizedByName"]}},
                                at});
            return cancellation;
        });
    store::notifyQueueChanged(queue_changed_, tenantId);
    if (creditNote && outbox_changed_) outbox_changed_(tenantId);
    return record;
}

// CREDIT is tested first because it would otherwise fall under the unknown-method message and lose
// its pointer to Fiados.
void checkPaymentChange(const std::string& newMethod, const std::string& reason) {
    if (newMethod == "CREDIT") throw UserError(kCreditRefused);
    if (newMethod != "CASH" && newMethod != "YAPE" && newMethod != "CARD") throw UserError(kUnknownMethod);
    if (core::trim(reason).empty()) throw UserError(kNoChangeReason);
}

// Follows the same course as `cancelSale`, but stock, repair orders and the electronic document
// stay as they are, since only the means of payment differs.
Json SaleCorrections::changePaymentMethod(const PaymentChangeInput& in) {
    checkPaymentChange(in.newMethod, in.reason);
    const std::string reason(core::trim(in.reason));
    const Checked c = check(in, approvals::Action::ChangePayment, {{"saleId", in.saleId}, {"newMethod", in.newMethod}},
                            "Violacion de seguridad multi-tenant: no autorizado para modificar pago de otra tienda");
    // Tested here to refuse early and again in the transaction, because another till may have made
    // the same change in between.
    if (text_of(c.sale, "paymentMethod") == in.newMethod) throw UserError(kSameMethod);
    const std::string tenantId = text_of(c.sale, "tenantId");
    const Json record =
        db_.write({"sales", "paymentMethodChanges", "cashShifts", "syncQueue", "approvalRequests", "customers",
                   "customerPayments"},
                  [&](store::Transaction& tx) {
                      const auto now = clock_();
                      const std::string at = core::iso_utc(now);
                      const Json before = readActiveSale(tx, in.saleId, tenantId);
                      if (text_of(before, "paymentMethod") == in.newMethod) throw UserError(kSameMethod);
                      approvals_.mark_applied(tx, in.authorization);
                      const auto customer = freezeCredit(tx, before, now);
                      // Built as a new sale, leaving `before` with the old payments and change
                      // that the shift step and the record need.
                      Json sale = shifts::withSinglePayment(before, in.newMethod, core::new_uuid());
                      sale["updatedAt"] = at;
                      tx.put("sales", sale);
                      if (customer) credit::refreshBalance(tx, *customer, now);

                      // Whether the shift is the sale's own makes no difference here, unlike in a
                      // cancellation.
                      const std::string adjusted = adjustShift(tx, in, before, [&](const Json& shift, bool) {
                          return shifts::moveSalePaymentInShift(shift, before, in.newMethod);
                      });
                      // May be null or not an array; the record then gets an empty list.
                      const Json* payments = core::member(before, "payments");
                      Json change = {{"id", core::new_uuid()},
                                     {"saleId", in.saleId},
                                     {"tenantId", tenantId},
                                     {"shiftId", recordShift(in, before)},
                                     {"cashierId", c.cashierId},
                                     {"cashierName", c.cashierName},
                                     {"previousMethod", text_of(before, "paymentMethod")},
                                     {"newMethod", in.newMethod},
                                     {"amount", core::number_of(before, "totalAmount")},
                                     {"reason", reason},
                                     {"changedAt", at},
                                     {"authorizedByUserId", c.authorizer ? nullable(c.authorizer->id) : Json(nullptr)},
                                     {"authorizedByName", c.authorizer ? nullable(c.authorizer->name) : Json(nullptr)},
                                     // Where the money was moved, and the payment as it was: a shift's
                                     // totals are recomputed from them.
                                     {"adjustedShiftId", nullable(adjusted)},
                                     {"previousPayments", payments && payments->is_array() ? *payments : Json::array()},
                                     {"previousChangePEN", core::number_of(before, "changePEN")},
                                     {"previousChangeUSD", core::number_of(before, "changeUSD")}};
                      tx.put("paymentMethodChanges", change);
                      store::enqueue(tx, {tenantId,
                                          "CHANGE_PAYMENT_METHOD",
                                          {{"saleId", in.saleId},
                                           {"previousMethod", change["previousMethod"]},
                                           {"newMethod", in.newMethod},
                                           {"reason", reason},
                                           {"changedAt", at},
                                           {"authorizedByUserId", change["authorizedByUserId"]},
                                           {"authorizedByName", change["authorizedByName"]}},
                                          at});
                      return change;
                  });
    store::notifyQueueChanged(queue_changed_, tenantId);
    return record;
}

}  // namespace tiquel::corrections
