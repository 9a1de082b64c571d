#pragma once
// Credit ("fiado") rules apart from the store: the credit limit, who owes and for how long, the
// reminder a shop sends by WhatsApp, and the checks of a credit sale, a payment and a new
// customer. Amounts in céntimos.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "credit/ledger.hpp"

namespace tiquel::credit {

struct LimitCheck {
    bool withinLimit = true;
    Cents newBalance = 0;
    Cents overBy = 0;
};
// A favour balance covers the sale first; a limit of 0 puts every credit sale above it.
LimitCheck creditLimitCheck(Cents creditLimit, Cents balance, Cents saleTotal, Cents favorBalance);

struct CustomerLedger {
    Json customer;
    CreditLedger ledger;
};
struct Debtor {
    Json customer;
    CreditLedger ledger;
    int days = 0;
    CreditStatus status = CreditStatus::SIN_DEUDA;
};
struct Receivables {
    Cents totalReceivable = 0;
    int debtorsCount = 0;
    int overdueCount = 0;
    std::vector<Debtor> debtors;  // the longest owing first, then the largest balance
};
Receivables receivables(const std::vector<CustomerLedger>& customers, int overdueDays,
                        std::chrono::system_clock::time_point now);

// "Sin deuda", "Al día", "Atrasado".
std::string_view statusLabel(CreditStatus status);
// "Hoy", "1 día", "12 días".
std::string daysText(int days);

// A Peruvian mobile as 9 digits starting with 9 (an 11-digit "519..." loses its 51); nothing
// for anything else.
std::optional<std::string> mobileNumber(std::string_view typed);
// The WhatsApp reminder of a debt, or nothing without a balance, an open debt or a mobile.
std::optional<std::string> reminderLink(std::string_view customerName, std::string_view phone,
                                        std::string_view businessName, const CreditLedger& ledger);
std::string reminderMessage(std::string_view customerName, std::string_view businessName, const CreditLedger& ledger);

// Why a sale record is not a valid credit sale, first failure winning; nothing when it is.
std::optional<std::string> creditSaleProblem(const Json& sale);

// Why a typed payment method may not pay a debt: only CASH, YAPE and CARD.
std::optional<std::string> paymentMethodProblem(std::string_view method);

// The store's days before a debt is overdue, as an administrator types them: a whole number from
// 1 to 90, else the refusal.
std::optional<int> overdueDaysFrom(const Json& typed);
inline constexpr const char* kOverdueDaysRange = "Los dias de mora deben ser un entero de 1 a 90.";

// A customer registered on the credit form: name of 3 characters or more, an optional DNI (8
// digits) or RUC (valid, of 10, 15, 17 or 20), an optional mobile, a limit above zero.
struct NewCustomer {
    std::string name, document, phone, notes;
    Cents creditLimit = 0;
};
std::optional<std::string> newCustomerProblem(const NewCustomer& c);
bool validCustomerRuc(std::string_view ruc);

inline constexpr const char* kOverLimit =
    "El fiado pasa el limite de credito del cliente: debe confirmarlo un administrador o supervisor.";

}  // namespace tiquel::credit
