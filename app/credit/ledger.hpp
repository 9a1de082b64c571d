#pragma once
// What a customer owes on credit ("fiado"): the credit sales and the payments, the payments
// covering the oldest debts first. Always derived from the stored records; the customer's
// `currentBalance` is only a cached copy.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "money/money.hpp"

namespace tiquel::store {
class Transaction;
}

namespace tiquel::credit {

using Json = nlohmann::json;
using money::Cents;

struct CreditEntry {
    std::optional<std::string> saleId;  // none for the balance carried from before the ledger
    std::string label;
    std::string date;
    money::Cents total = 0, paid = 0, balance = 0;
};

struct CreditLedger {
    std::vector<CreditEntry> openCredits;  // oldest first
    money::Cents balance = 0, favorBalance = 0, creditTotal = 0, paidTotal = 0;
    std::optional<std::string> oldestOpenDate;
};

struct Opening {
    money::Cents amount = 0;
    std::string date;
};

// The part of a sale that was taken on credit: 0 unless it is COMPLETED and has a customer.
money::Cents saleCreditAmount(const Json& sale);

// The ledger of one customer from their sales and payments (others' are ignored).
CreditLedger buildLedger(std::string_view customerId, const std::vector<Json>& sales, const std::vector<Json>& payments,
                         const std::optional<Opening>& opening);

// The same with the customer's opening balance: the frozen one, or else what the cached
// balance holds beyond the records.
CreditLedger customerLedger(const Json& customer, const std::vector<Json>& sales, const std::vector<Json>& payments);

// Calendar days in Lima from the oldest open debt to now, never negative.
int daysOpen(const CreditLedger& ledger, std::chrono::system_clock::time_point now);

// The store's days without payment before a debt is overdue: its setting when a whole number
// from 1 to 90, else 15.
int overdueDaysSetting(const Json& tenant);

enum class CreditStatus { SIN_DEUDA, AL_DIA, ATRASADO };
CreditStatus creditStatus(const CreditLedger& ledger, int overdueDays, std::chrono::system_clock::time_point now);

// How many customers of the store owe longer than its overdue setting allows.
int overdueCustomers(store::Transaction& tx, const std::string& tenantId, std::chrono::system_clock::time_point now);

}  // namespace tiquel::credit
