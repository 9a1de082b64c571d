/*
 * Keeps customers' credit in the store, where the debt is derived from sales and payments and
 * currentBalance is only a cached copy of it. ledgerOf rebuilds the ledger from the records, and
 * the reading methods return it without touching the cache. Recording a payment or a credit sale
 * follows a fixed order inside one write transaction: freezeOpeningBalance, then the new record,
 * then refreshBalance. The freeze must come first because it measures the cached balance against
 * the records that exist at that moment.
 */
#include "credit/credit_accounts.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "shifts/cash_movements.hpp"
#include "store/database.hpp"

namespace tiquel::credit {

using core::text_of;

namespace {

double soles(Cents c) { return money::centsToSoles(c); }

// The sale recorder's table list may already name these two, so each is added only when absent.
std::vector<std::string> with_credit_tables(std::vector<std::string> tables) {
    for (const char* t : {"customers", "customerPayments"})
        if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.emplace_back(t);
    return tables;
}

void need_tenant(const std::string& tenantId) {
    if (tenantId.empty()) throw UserError(kNoTenant);
}

// Tells a missing customer from one of another store by a different error. The result is a copy,
// so changes to it reach the store only through a put.
Json customer_of(store::Transaction& tx, const std::string& tenantId, const std::string& customerId) {
    const auto c = tx.get("customers", customerId);
    if (!c) throw UserError(kNoCustomer);
    if (text_of(*c, "tenantId") != tenantId) throw UserError(kOtherStoresCustomer);
    return *c;
}

void newest_first(std::vector<Json>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const Json& a, const Json& b) { return text_of(a, "createdAt") > text_of(b, "createdAt"); });
}

}  // namespace

// Both lookups go by customer id alone, so the tenant has to be checked on the customer
// beforehand, as customer_of does.
CreditLedger ledgerOf(store::Transaction& tx, const Json& customer) {
    const std::string id = text_of(customer, "id");
    const auto sales = tx.find("sales", store::Query::where("customerId").equals(id));
    const auto payments = tx.find("customerPayments", store::Query::where("customerId").equals(id));
    return customerLedger(customer, sales, payments);
}

void freezeOpeningBalance(store::Transaction& tx, Json& customer, core::TimePoint now) {
    const Json* frozen = core::member(customer, "creditOpeningBalance");
    // Any number already there, zero included, marks the freeze as done, so later calls write
    // nothing.
    if (frozen && frozen->is_number()) return;
    const std::string id = text_of(customer, "id");
    // Built without an opening amount, so that its totals hold the records alone.
    const CreditLedger plain =
        buildLedger(id, tx.find("sales", store::Query::where("customerId").equals(id)),
                    tx.find("customerPayments", store::Query::where("customerId").equals(id)), std::nullopt);
    // A cached balance below what the records add up to gives an opening of zero, not a negative
    // one.
    const Cents implicit =
        std::max<Cents>(0, money::subtractCents(money::safeCents(core::number_of(customer, "currentBalance")),
                                                money::subtractCents(plain.creditTotal, plain.paidTotal)));
    // The opening debt is dated from the customer's creation, or from now when the customer has no
    // date.
    std::string at = text_of(customer, "createdAt");
    if (at.empty()) at = core::iso_utc(now);
    customer["creditOpeningBalance"] = soles(implicit);
    customer["creditOpeningAt"] = at;
    // The caller's object changes along with the stored one, so a ledger built from it next
    // already sees the frozen amount.
    tx.put("customers", customer);
}

// Reads the customer again inside the transaction, which picks up an opening balance frozen just
// before. Only the stored customer is updated: a copy the caller holds keeps the old
// currentBalance.
Cents refreshBalance(store::Transaction& tx, const std::string& customerId, core::TimePoint now) {
    auto customer = tx.get("customers", customerId);
    if (!customer) throw UserError(kNoCustomer);
    const CreditLedger ledger = ledgerOf(tx, *customer);
    const Json* cached = core::member(*customer, "currentBalance");
    // The comparison is made in cents, so rounding noise in the stored decimal does not cause a
    // write, and updatedAt moves only when the balance really changes. A missing or non-numeric
    // cache is always rewritten.
    if (!cached || !cached->is_number() || money::safeCents(cached->get<double>()) != ledger.balance) {
        (*customer)["currentBalance"] = soles(ledger.balance);
        (*customer)["updatedAt"] = core::iso_utc(now);
        tx.put("customers", *customer);
    }
    return ledger.balance;
}

std::vector<Json> CreditAccounts::customers(const std::string& tenantId) {
    need_tenant(tenantId);
    return db_.read({"customers"}, [&](store::Transaction& tx) {
        return tx.find("customers", store::Query::where("tenantId").equals(tenantId));
    });
}

std::vector<Json> CreditAccounts::payments(const std::string& tenantId) {
    need_tenant(tenantId);
    auto out = db_.read({"customerPayments"}, [&](store::Transaction& tx) {
        return tx.find("customerPayments", store::Query::where("tenantId").equals(tenantId));
    });
    newest_first(out);
    return out;
}

// A missing store or shift id gives an empty list, where payments() would throw for the missing
// store.
std::vector<Json> CreditAccounts::shiftPayments(const std::string& tenantId, const std::string& shiftId) {
    if (tenantId.empty() || shiftId.empty()) return {};
    auto out = db_.read({"customerPayments"}, [&](store::Transaction& tx) {
        std::vector<Json> found;
        // The lookup is by store, and the shift is compared on each payment as it is read.
        tx.each("customerPayments", store::Query::where("tenantId").equals(tenantId), [&](Json&& p) {
            if (text_of(p, "shiftId") == shiftId) found.push_back(std::move(p));
            return true;
        });
        return found;
    });
    newest_first(out);
    return out;
}

// Stores the record as given, without freezing the opening balance or refreshing the cached one.
// The owner is checked in the same transaction as the write, so the customer cannot change stores
// in between.
void CreditAccounts::saveCustomer(const Json& customer) {
    need_tenant(text_of(customer, "tenantId"));
    if (text_of(customer, "id").empty()) throw UserError("El cliente no tiene id");
    db_.write({"customers"}, [&](store::Transaction& tx) {
        const auto existing = tx.get("customers", text_of(customer, "id"));
        if (existing && text_of(*existing, "tenantId") != text_of(customer, "tenantId"))
            throw UserError("Violacion de seguridad multi-tenant: no se puede sobrescribir cliente de otra tienda");
        tx.put("customers", customer);
    });
}

std::vector<CustomerLedger> CreditAccounts::ledgers(const std::string& tenantId) {
    need_tenant(tenantId);
    return db_.read({"sales", "customers", "customerPayments"}, [&](store::Transaction& tx) {
        std::vector<CustomerLedger> out;
        tx.each("customers", store::Query::where("tenantId").equals(tenantId), [&](Json&& c) {
            // The ledger has to be built before the customer is moved into the result on the next
            // line.
            CreditLedger l = ledgerOf(tx, c);
            out.push_back({std::move(c), std::move(l)});
            return true;
        });
        return out;
    });
}

CustomerLedger CreditAccounts::ledger(const std::string& tenantId, const std::string& customerId) {
    need_tenant(tenantId);
    return db_.read({"sales", "customers", "customerPayments"}, [&](store::Transaction& tx) {
        Json c = customer_of(tx, tenantId, customerId);
        CreditLedger l = ledgerOf(tx, c);
        return CustomerLedger{std::move(c), std::move(l)};
    });
}

// Brings the cache back in line without adding any record. The freeze comes first because it needs
// the cached balance as it stood before refreshBalance overwrites it.
Cents CreditAccounts::recalculate(const std::string& tenantId, const std::string& customerId) {
    need_tenant(tenantId);
    return db_.write({"sales", "customers", "customerPayments"}, [&](store::Transaction& tx) {
        Json c = customer_of(tx, tenantId, customerId);
        const auto now = clock_();
        freezeOpeningBalance(tx, c, now);
        return refreshBalance(tx, customerId, now);
    });
}

// The payment, the balance, the drawer movement and the queue marker share one transaction, so a
// failure in any of them leaves none stored. Amount and method are checked before it opens.
Json CreditAccounts::recordPayment(const PaymentInput& input, const std::optional<std::string>& shiftId) {
    need_tenant(input.tenantId);
    if (input.amount <= 0) throw UserError("El monto del abono debe ser mayor a 0.");
    if (auto problem = paymentMethodProblem(input.method)) throw UserError(*problem);
    Json stored =
        db_.write({"sales", "customers", "customerPayments", "cashShifts", "cashMovements", "syncQueue"},
                  [&](store::Transaction& tx) {
                      const auto now = clock_();
                      // Stays empty when the shift is missing, closed or of another store. A YAPE
                      // or CARD payment is then still recorded, with a null shiftId, while cash is
                      // refused below.
                      std::optional<Json> shift;
                      if (shiftId && !shiftId->empty()) {
                          auto s = tx.get("cashShifts", *shiftId);
                          // Only a shift of this store that is still open when re-read takes the money.
                          if (s && text_of(*s, "tenantId") == input.tenantId && text_of(*s, "status") == "OPEN")
                              shift = s;
                      }
                      if (input.method == "CASH" && !shift) throw UserError(kCashNeedsShift);
                      Json customer = customer_of(tx, input.tenantId, input.customerId);
                      // Must run before the payment is stored, or the payment would be counted
                      // among the records and inflate the opening balance.
                      freezeOpeningBalance(tx, customer, now);
                      // A name typed with the payment wins over the customer's stored name, and
                      // blanks count as no name.
                      const std::string name = core::trim(input.customerName).empty()
                                                   ? text_of(customer, "name")
                                                   : std::string(core::trim(input.customerName));
                      Json payment = {{"id", core::new_uuid()},
                                      {"tenantId", input.tenantId},
                                      {"customerId", input.customerId},
                                      {"customerName", name},
                                      {"amount", soles(input.amount)},
                                      {"paymentMethod", input.method},
                                      {"shiftId", shift ? Json(text_of(*shift, "id")) : Json(nullptr)},
                                      {"cashierId", input.cashierId},
                                      {"cashierName", input.cashierName},
                                      {"createdAt", core::iso_utc(now)}};
                      if (const std::string notes(core::trim(input.notes)); !notes.empty()) payment["notes"] = notes;
                      if (input.serviceOrderId) payment["serviceOrderId"] = *input.serviceOrderId;
                      tx.put("customerPayments", payment);
                      // Follows the payment's put, because the balance is rebuilt from the
                      // payments found in this transaction.
                      refreshBalance(tx, input.customerId, now);
                      // The shift has a value here, since cash without an open one was refused
                      // above. YAPE and CARD payments add no movement because they put no money in
                      // the drawer.
                      if (input.method == "CASH") {
                          // The shared movement write counts the deposit; the payment's own queue marker
                          // below is the only one.
                          shifts::recordCashMovement(tx,
                                                     {{"id", core::new_uuid()},
                                                      {"tenantId", input.tenantId},
                                                      {"shiftId", text_of(*shift, "id")},
                                                      {"cashierId", input.cashierId},
                                                      {"cashierName", input.cashierName},
                                                      {"type", "IN"},
                                                      {"amount", soles(input.amount)},
                                                      {"reason", "OTRO"},
                                                      {"notes", "Abono de cliente: " + name},
                                                      {"authorizedBy", input.cashierName},
                                                      {"createdAt", core::iso_utc(now)}},
                                                     false);
                      }
                      // The type goes on a copy, so the payment returned to the caller stays the
                      // same as the stored one. The marker is queued as CREATE_SALE, and this type
                      // is what tells it from a sale.
                      Json queued = payment;
                      queued["type"] = "CUSTOMER_PAYMENT";
                      store::enqueue(tx, {input.tenantId, "CREATE_SALE", queued});
                      return payment;
                  });
    // Reached only after the write has returned, so the listener is not told of a payment that
    // failed.
    store::notifyQueueChanged(queue_changed_, input.tenantId);
    return stored;
}

// Writes nothing, and reports an exceeded limit in its result instead of throwing, which lets the
// caller look for an approver. The customer must already be stored, or ledger() throws.
LimitCheck CreditAccounts::prepareCreditSale(const pos::SaleSaveInput& input) {
    pos::checkSaleInput(input);
    if (auto problem = creditSaleProblem(input.sale)) throw UserError(*problem);
    const CustomerLedger current = ledger(input.tenantId, text_of(input.sale, "customerId"));
    return creditLimitCheck(money::safeCents(core::number_of(current.customer, "creditLimit")), current.ledger.balance,
                            money::safeCents(core::number_of(input.sale, "totalAmount")), current.ledger.favorBalance);
}

// Takes the sale by value because the change and the approval are written into it before it is
// recorded.
CreditSaleResult CreditAccounts::recordCreditSale(pos::SaleRecorder& recorder, pos::SaleSaveInput input,
                                                  const std::optional<LimitApprover>& approver,
                                                  const std::optional<Json>& newCustomer) {
    pos::checkSaleInput(input);
    if (auto problem = creditSaleProblem(input.sale)) throw UserError(*problem);
    // No change is ever handed out on credit.
    input.change = 0;
    // The approver is noted on the sale whenever one is given, even if the check inside the
    // transaction finds the sale within the limit.
    if (approver) {
        input.sale["creditLimitApprovedById"] = approver->id;
        input.sale["creditLimitApprovedByName"] = approver->name;
    }
    const std::string customerId = text_of(input.sale, "customerId");
    // The recorder's own tables are opened together with the credit ones, so that the sale and the
    // customer's balance are saved as one.
    return db_.write(with_credit_tables(pos::saleSaveTables()), [&](store::Transaction& tx) {
        const auto now = clock_();
        // Stored before customer_of reads it back. Its id must be the sale's customerId and its
        // store the sale's, otherwise customer_of throws and the new customer is not kept either.
        if (newCustomer) {
            if (tx.get("customers", customerId)) throw UserError("Ese cliente ya está registrado.");
            tx.put("customers", *newCustomer);
        }
        Json customer = customer_of(tx, input.tenantId, customerId);
        // Has to precede the recorder: a credit sale stored first would count as already explained
        // by the records and shrink the opening balance.
        freezeOpeningBalance(tx, customer, now);
        // The balance may have grown since the limit was first looked at.
        const CreditLedger ledger = ledgerOf(tx, customer);
        const LimitCheck check =
            creditLimitCheck(money::safeCents(core::number_of(customer, "creditLimit")), ledger.balance,
                             money::safeCents(core::number_of(input.sale, "totalAmount")), ledger.favorBalance);
        // Refused before the recorder runs, so a sale over the limit leaves nothing behind, not
        // even a customer registered with it.
        if (!check.withinLimit && !approver) throw UserError(kOverLimit);
        const pos::SaleSaveResult saved = recorder.processSaleTransaction(input);
        // Runs after the sale is stored, so the balance returned to the caller includes it.
        const Cents balance = refreshBalance(tx, customerId, now);
        return CreditSaleResult{saved.saleId, saved.receiptNumber, balance,
                                approver ? std::optional(approver->name) : std::nullopt};
    });
}

}  // namespace tiquel::credit
