#include "credit/ledger.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "pos/numbering.hpp"
#include "store/database.hpp"

namespace tiquel::credit {

using namespace money;
namespace {

using core::text_of;

constexpr int kDefaultOverdueDays = 15;

Cents amount(const Json& record, const char* field) { return money::safeCents(core::number_of(record, field)); }

// "NV01-000123", or "Fiado" for a credit sale that was never numbered.
std::string label_of(const Json& sale) {
    const std::string series = text_of(sale, "series");
    const double correlative = core::number_of(sale, "correlative");
    if (series.empty() || !(correlative > 0)) return "Fiado";
    return pos::receiptNumber(series, static_cast<std::int64_t>(correlative));
}

// Days since the epoch of a Lima calendar day "YYYY-MM-DD".
long lima_day_number(const std::string& day) {
    int y = 0, m = 0, d = 0;
    if (std::sscanf(day.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return 0;
    return std::chrono::sys_days(std::chrono::year(y) / m / d).time_since_epoch().count();
}

}  // namespace

Cents saleCreditAmount(const Json& sale) {
    if (text_of(sale, "status") != "COMPLETED" || text_of(sale, "customerId").empty()) return 0;
    Cents credit = 0;
    bool has_part = false;
    const auto payments = sale.find("payments");
    if (payments != sale.end() && payments->is_array()) {
        for (const auto& part : *payments) {
            if (!part.is_object() || text_of(part, "method") != "CREDIT") continue;
            has_part = true;
            credit = money::sumCents({credit, amount(part, "amount")});
        }
    }
    if (!has_part && text_of(sale, "paymentMethod") == "CREDIT") return amount(sale, "totalAmount");
    return credit;
}

CreditLedger buildLedger(std::string_view customerId, const std::vector<Json>& sales, const std::vector<Json>& payments,
                         const std::optional<Opening>& opening) {
    std::vector<CreditEntry> debts;
    for (const auto& sale : sales) {
        if (text_of(sale, "customerId") != customerId) continue;
        const Cents credit = saleCreditAmount(sale);
        if (credit > 0)
            debts.push_back({text_of(sale, "id"), label_of(sale), text_of(sale, "createdAt"), credit, 0, 0});
    }
    std::stable_sort(debts.begin(), debts.end(),
                     [](const CreditEntry& a, const CreditEntry& b) { return a.date < b.date; });
    if (opening && opening->amount > 0)
        debts.insert(debts.begin(), {std::nullopt, "Saldo anterior", opening->date, opening->amount, 0, 0});

    CreditLedger ledger;
    for (const auto& payment : payments) {
        if (text_of(payment, "customerId") == customerId)
            ledger.paidTotal = money::sumCents({ledger.paidTotal, amount(payment, "amount")});
    }
    Cents remaining = ledger.paidTotal;
    for (auto& debt : debts) {
        debt.paid = std::min(remaining, debt.total);
        remaining = money::subtractCents(remaining, debt.paid);
        debt.balance = money::subtractCents(debt.total, debt.paid);
        ledger.creditTotal = money::sumCents({ledger.creditTotal, debt.total});
        if (debt.balance > 0) {
            ledger.balance = money::sumCents({ledger.balance, debt.balance});
            ledger.openCredits.push_back(debt);
        }
    }
    ledger.favorBalance = std::max<Cents>(remaining, 0);
    if (!ledger.openCredits.empty()) ledger.oldestOpenDate = ledger.openCredits.front().date;
    return ledger;
}

CreditLedger customerLedger(const Json& customer, const std::vector<Json>& sales, const std::vector<Json>& payments) {
    const std::string id = text_of(customer, "id");
    const auto frozen = customer.find("creditOpeningBalance");
    if (frozen != customer.end() && frozen->is_number()) {
        std::string date = text_of(customer, "creditOpeningAt");
        if (date.empty()) date = text_of(customer, "createdAt");
        return buildLedger(id, sales, payments, Opening{amount(customer, "creditOpeningBalance"), date});
    }
    CreditLedger plain = buildLedger(id, sales, payments, std::nullopt);
    const Cents implicit = money::subtractCents(amount(customer, "currentBalance"),
                                                money::subtractCents(plain.creditTotal, plain.paidTotal));
    if (implicit <= 0) return plain;
    return buildLedger(id, sales, payments, Opening{implicit, text_of(customer, "createdAt")});
}

int daysOpen(const CreditLedger& ledger, std::chrono::system_clock::time_point now) {
    if (!ledger.oldestOpenDate) return 0;
    const std::string from = core::lima_day_of(*ledger.oldestOpenDate);
    if (from.empty()) return 0;
    return static_cast<int>(std::max(0L, lima_day_number(core::lima_day(now)) - lima_day_number(from)));
}

int overdueDaysSetting(const Json& tenant) {
    const auto days = core::optional_number_of(tenant, "creditOverdueDays");
    if (!days || *days < 1 || *days > 90 || *days != std::floor(*days)) return kDefaultOverdueDays;
    return static_cast<int>(*days);
}

CreditStatus creditStatus(const CreditLedger& ledger, int overdueDays, std::chrono::system_clock::time_point now) {
    if (ledger.balance <= 0 || ledger.openCredits.empty()) return CreditStatus::SIN_DEUDA;
    // The limit itself is still on time: with 15 days allowed, day 15 is AL_DIA and day 16 is
    // ATRASADO.
    return daysOpen(ledger, now) > overdueDays ? CreditStatus::ATRASADO : CreditStatus::AL_DIA;
}

int overdueCustomers(store::Transaction& tx, const std::string& tenantId, std::chrono::system_clock::time_point now) {
    const auto tenant = tx.get("tenants", tenantId);
    const int overdueDays = tenant ? overdueDaysSetting(*tenant) : kDefaultOverdueDays;
    int count = 0;
    tx.each("customers", store::Query::where("tenantId").equals(tenantId), [&](Json&& customer) {
        const std::string id = text_of(customer, "id");
        const auto sales = tx.find("sales", store::Query::where("customerId").equals(id));
        const auto payments = tx.find("customerPayments", store::Query::where("customerId").equals(id));
        if (creditStatus(customerLedger(customer, sales, payments), overdueDays, now) == CreditStatus::ATRASADO)
            ++count;
        return true;
    });
    return count;
}

}  // namespace tiquel::credit
