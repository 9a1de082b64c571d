/*
 * Decides the rules of credit on plain values and JSON, without reading or writing the store. It
 * weighs a sale against the limit, sums up who owes, words the payment reminder and checks what
 * was typed. The functions ending in Problem return the first refusal as a text for the user, and
 * nullopt when all is well. In mobileNumber, overdueDaysFrom and reminderLink nullopt means the
 * reverse: there is no usable result. Amounts are compared in cents.
 */
#include "credit/credit_rules.hpp"

#include <algorithm>
#include <cmath>

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "core/links.hpp"
#include "core/text.hpp"
#include "pos/checkout.hpp"

namespace tiquel::credit {

using core::text_of;

namespace {

// An empty text does not count as digits, which keeps it away from the number conversion in
// overdueDaysFrom.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Cents part_amount(const Json& part) { return money::safeCents(core::number_of(part, "amount")); }

}  // namespace

// A balance in the customer's favor pays for the sale first: a sale of 80.00 with 50.00 in favor
// adds 30.00 of debt. With a limit of 500.00, a balance of 450.00 and a sale of 80.00, newBalance
// is 530.00 and overBy 30.00. Reaching the limit exactly still passes, and a negative overBy is
// the room left. A negative limit counts as zero.
LimitCheck creditLimitCheck(Cents creditLimit, Cents balance, Cents saleTotal, Cents favorBalance) {
    LimitCheck c;
    c.newBalance = money::sumCents(
        {balance, std::max<Cents>(0, money::subtractCents(saleTotal, std::max<Cents>(0, favorBalance)))});
    c.overBy = money::subtractCents(c.newBalance, std::max<Cents>(0, creditLimit));
    c.withinLimit = c.overBy <= 0;
    return c;
}

Receivables receivables(const std::vector<CustomerLedger>& customers, int overdueDays,
                        std::chrono::system_clock::time_point now) {
    Receivables r;
    for (const auto& c : customers) {
        // Customers who owe nothing are left out, so money in one customer's favor does not lower
        // the total owed by the others.
        if (c.ledger.balance <= 0) continue;
        Debtor d{c.customer, c.ledger, daysOpen(c.ledger, now), creditStatus(c.ledger, overdueDays, now)};
        r.totalReceivable = money::sumCents({r.totalReceivable, d.ledger.balance});
        ++r.debtorsCount;
        if (d.status == CreditStatus::ATRASADO) ++r.overdueCount;
        r.debtors.push_back(std::move(d));
    }
    // The longest-standing debts come first, and among equal days the larger balance.
    std::stable_sort(r.debtors.begin(), r.debtors.end(), [](const Debtor& a, const Debtor& b) {
        if (a.days != b.days) return a.days > b.days;
        return a.ledger.balance > b.ledger.balance;
    });
    return r;
}

std::string_view statusLabel(CreditStatus status) {
    switch (status) {
        case CreditStatus::AL_DIA: return "Al día";
        case CreditStatus::ATRASADO: return "Atrasado";
        case CreditStatus::SIN_DEUDA: break;
    }
    return "Sin deuda";
}

std::string daysText(int days) {
    if (days <= 0) return "Hoy";
    if (days == 1) return "1 día";
    return std::to_string(days) + " días";
}

std::optional<std::string> mobileNumber(std::string_view typed) {
    std::string digits;
    for (char c : typed)
        if (c >= '0' && c <= '9') digits += c;
    // Drops the country code only when a mobile number follows it: "+51 987 654 321" becomes
    // 51987654321 and then 987654321.
    if (digits.size() == 11 && digits.rfind("519", 0) == 0) digits.erase(0, 2);
    if (digits.size() != 9 || digits[0] != '9') return std::nullopt;
    return digits;
}

std::string reminderMessage(std::string_view customerName, std::string_view businessName, const CreditLedger& ledger) {
    const std::string name(core::trim(customerName));
    // Greets by the first word only. With no space in the name, find gives npos and substr takes
    // the whole name.
    std::string first = name.substr(0, name.find(' '));
    if (first.empty()) first = "cliente";
    std::string business(core::trim(businessName));
    if (business.empty()) business = "tu tienda";
    const std::string date = ledger.oldestOpenDate ? core::day_text(core::lima_day_of(*ledger.oldestOpenDate)) : "";
    return "Hola " + first + ", te saluda " + business + ". Tienes un saldo pendiente de S/ " +
           money::centsToText(ledger.balance) + " desde el " + date +
           ". Puedes acercarte a pagar cuando gustes. Gracias.";
}

std::optional<std::string> reminderLink(std::string_view customerName, std::string_view phone,
                                        std::string_view businessName, const CreditLedger& ledger) {
    // The message quotes both the amount and the date of the oldest debt, so without either there
    // is no link.
    if (ledger.balance <= 0 || !ledger.oldestOpenDate) return std::nullopt;
    const auto mobile = mobileNumber(phone);
    if (!mobile) return std::nullopt;
    return core::whatsapp_link(*mobile, reminderMessage(customerName, businessName, ledger));
}

std::optional<std::string> creditSaleProblem(const Json& sale) {
    if (text_of(sale, "paymentMethod") != "CREDIT") return "Un fiado se registra con el metodo de pago credito";
    if (text_of(sale, "documentType") != "NOTA_VENTA") return "Un fiado solo se emite con nota de venta";
    if (text_of(sale, "customerId").empty()) return "Un fiado necesita un cliente";
    const Cents total = money::safeCents(core::number_of(sale, "totalAmount"));
    if (total <= 0) return "El monto del fiado debe ser mayor a cero";
    const Json* parts = core::member(sale, "payments");
    // A missing or empty payments list is refused as well: the sale must carry its credit parts
    // explicitly.
    if (!parts || !parts->is_array() || parts->empty()) return "Un fiado no lleva pagos de contado";
    Cents sum = 0;
    for (const auto& p : *parts) {
        if (!p.is_object() || text_of(p, "method") != "CREDIT") return "Un fiado no lleva pagos de contado";
        sum = money::sumCents({sum, part_amount(p)});
    }
    // Several credit parts are allowed as long as they add up to the cent, such as 30.00 and 20.00
    // for a total of 50.00.
    if (sum != total) return "El monto fiado no coincide con el total";
    return std::nullopt;
}

std::optional<std::string> paymentMethodProblem(std::string_view method) {
    if (method == "CASH" || method == "YAPE" || method == "CARD") return std::nullopt;
    return "Un abono se cobra en efectivo, Yape o tarjeta.";
}

std::optional<int> overdueDaysFrom(const Json& typed) {
    double days = 0;
    if (typed.is_number()) {
        days = typed.get<double>();
    } else if (typed.is_string()) {
        const std::string t(core::trim(typed.get<std::string>()));
        // At most three digits reach stod, so it can neither throw nor overflow; "007" is read as
        // 7.
        if (!all_digits(t) || t.size() > 3) return std::nullopt;
        days = std::stod(t);
    } else {
        return std::nullopt;
    }
    // Written as a negated range so that NaN is refused too. The floor comparison turns down
    // fractions such as 7.5, which a JSON number can hold.
    if (!(days >= 1 && days <= 90) || days != std::floor(days)) return std::nullopt;
    return static_cast<int>(days);
}

bool validCustomerRuc(std::string_view ruc) {
    if (ruc.size() != 11 || !pos::isValidRuc(ruc)) return false;
    const std::string_view prefix = ruc.substr(0, 2);
    return prefix == "10" || prefix == "15" || prefix == "17" || prefix == "20";
}

std::optional<std::string> newCustomerProblem(const NewCustomer& c) {
    if (core::utf8_length(core::trim(c.name)) < 3) return "Escribe el nombre completo del cliente.";
    const std::string doc(core::trim(c.document));
    if (!doc.empty()) {
        // The length picks the message: eleven characters are checked as a RUC, other lengths
        // above eight get the RUC text, and the rest must be a DNI of exactly eight digits.
        if (doc.size() == 11) {
            if (!all_digits(doc) || !validCustomerRuc(doc)) return "El RUC no es válido. Revisa sus 11 dígitos.";
        } else if (doc.size() != 8 || !all_digits(doc)) {
            return doc.size() > 8 ? "El RUC no es válido. Revisa sus 11 dígitos." : "El DNI tiene 8 dígitos.";
        }
    }
    // The phone is optional, and only one that was typed has to be a valid mobile number.
    if (!core::trim(c.phone).empty() && !mobileNumber(c.phone)) return "Celular de 9 dígitos que empiece en 9.";
    if (c.creditLimit <= 0) return "El límite de crédito debe ser mayor a cero.";
    return std::nullopt;
}

}  // namespace tiquel::credit
