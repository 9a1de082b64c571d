#pragma once
// Customers' credit over the store: the customers and their payments, each customer's ledger
// and the store's receivables, a payment received, and a sale taken on credit. Each operation
// is one transaction; the cached `currentBalance` follows the ledger at every write.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "credit/credit_rules.hpp"
#include "pos/sale_recording.hpp"
#include "store/sync_queue.hpp"

namespace tiquel::store {
class Database;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::credit {

inline constexpr const char* kNoTenant = "Violacion de seguridad multi-tenant: tenantId invalido o ausente";
inline constexpr const char* kNoCustomer = "El cliente no existe";
inline constexpr const char* kOtherStoresCustomer =
    "Violacion de seguridad multi-tenant: el cliente pertenece a otra tienda";
inline constexpr const char* kCashNeedsShift = "Abra un turno de caja para cobrar un abono en efectivo.";

// Once, at the first write that touches the customer's credit: what the cached balance held
// beyond the records becomes the frozen opening balance.
void freezeOpeningBalance(store::Transaction& tx, Json& customer, core::TimePoint now);
// Rebuilds the customer's ledger and writes `currentBalance` only when it differs; the balance.
Cents refreshBalance(store::Transaction& tx, const std::string& customerId, core::TimePoint now);
// The customer's ledger as the records stand in this transaction.
CreditLedger ledgerOf(store::Transaction& tx, const Json& customer);

struct PaymentInput {
    std::string tenantId, customerId, customerName;
    Cents amount = 0;
    std::string method;  // CASH, YAPE or CARD
    std::string cashierId, cashierName, notes;
    std::optional<std::string> serviceOrderId = std::nullopt;
};

struct CreditSaleResult {
    std::string saleId, receiptNumber;
    Cents balance = 0;
    std::optional<std::string> limitApprovedBy;
};

// Who allows a credit sale above the limit.
struct LimitApprover {
    std::string id, name;
};

class CreditAccounts {
public:
    CreditAccounts(store::Database& db, core::Clock clock = core::wall_clock()) : db_(db), clock_(std::move(clock)) {}
    void set_queue_listener(store::QueueListener listener) { queue_changed_ = std::move(listener); }

    std::vector<Json> customers(const std::string& tenantId);
    // Newest first.
    std::vector<Json> payments(const std::string& tenantId);
    std::vector<Json> shiftPayments(const std::string& tenantId, const std::string& shiftId);
    // Throws for a customer of another store.
    void saveCustomer(const Json& customer);
    std::vector<CustomerLedger> ledgers(const std::string& tenantId);
    CustomerLedger ledger(const std::string& tenantId, const std::string& customerId);
    Cents recalculate(const std::string& tenantId, const std::string& customerId);

    // The payment as stored. `shiftId`: the shift open at the till, if any.
    Json recordPayment(const PaymentInput& payment, const std::optional<std::string>& shiftId);

    // The credit sale's checks, then its place against the customer's limit (above it, someone
    // must allow it: the caller finds who). Throws the first refusal.
    LimitCheck prepareCreditSale(const pos::SaleSaveInput& input);
    // Records it with the sale recorder in one transaction with the customer's ledger; the
    // limit is checked again inside, against the balance as it is then.
    // `newCustomer`: a customer registered with the sale, stored in the same transaction.
    CreditSaleResult recordCreditSale(pos::SaleRecorder& recorder, pos::SaleSaveInput input,
                                      const std::optional<LimitApprover>& approver,
                                      const std::optional<Json>& newCustomer = std::nullopt);

private:
    store::Database& db_;
    core::Clock clock_;
    store::QueueListener queue_changed_;
};

}  // namespace tiquel::credit
