/*
 * Keeps a shift's running totals in step with its sales as they are added, removed or moved to
 * another payment method. A sale is first split by method in its own currency, then turned into
 * soles with dollar cash kept apart, and that split is added to or subtracted from the shift's
 * fields. Sums are done in integer cents and written back as soles. Records come in as const JSON
 * and changed copies go out, so saving them is left to the caller.
 */
#include "shifts/shift_totals.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/fields.hpp"

namespace tiquel::shifts {

using namespace money;

namespace {

using core::number_of;
using core::text_of;
using money::safeCents;

// The order is shared with slot(), and salePaymentSplit relies on cash being index 0. An unknown
// method gets index 5, the array's size, which callers must test before calling slot(), whose
// default case would file it as credit.
constexpr std::array<std::string_view, 5> kMethods = {"CASH", "YAPE", "CARD", "TRANSFER", "CREDIT"};

Cents& slot(PaymentSplit& split, std::size_t method) {
    switch (method) {
        case 0: return split.cash;
        case 1: return split.yape;
        case 2: return split.card;
        case 3: return split.transfer;
        default: return split.credit;
    }
}

std::size_t method_index(std::string_view method) {
    return static_cast<std::size_t>(std::find(kMethods.begin(), kMethods.end(), method) - kMethods.begin());
}

Cents cents_field(const Json& record, std::string_view field) { return safeCents(number_of(record, field)); }

}  // namespace

Cents storedChange(const Json& sale) {
    return safeCents(number_of(sale, text_of(sale, "currency") == "USD" ? "changeUSD" : "changePEN"));
}

// Repeated methods add up, and parts with an unknown method are left out.
PaymentSplit saleCurrencySplit(const Json& sale, Cents change) {
    PaymentSplit split;
    const Json* payments = core::member(sale, "payments");
    if (payments && payments->is_array() && !payments->empty()) {
        for (const auto& part : *payments) {
            const std::size_t m = method_index(text_of(part, "method"));
            if (m < kMethods.size()) slot(split, m) = money::sumCents({slot(split, m), cents_field(part, "amount")});
        }
    } else {
        const std::size_t m = method_index(text_of(sale, "paymentMethod"));
        if (m < kMethods.size()) slot(split, m) = cents_field(sale, "totalAmount");
    }
    const Cents given_back = change;
    // Change comes out of cash only: 50.00 handed over with 8.00 back counts as 42.00. When cash
    // does not cover the change it is left whole, so the split never goes negative here.
    if (given_back > 0 && split.cash >= given_back) split.cash = money::subtractCents(split.cash, given_back);
    return split;
}

PaymentSplit salePaymentSplit(const Json& sale, Cents change) {
    PaymentSplit split = saleCurrencySplit(sale, change);
    if (text_of(sale, "currency") != "USD") return split;
    // A dollar sale: every method but cash is counted in soles at the sale's rate; the last
    // one takes what rounding left so the parts add up to the sale's total in soles.
    const double rate = number_of(sale, "exchangeRate", 1);
    // A zero or negative rate counts as 1, so the converted parts are not wiped out or reversed.
    const money::DecimalArg factor(rate > 0 ? rate : 1.0);
    PaymentSplit soles;
    soles.cashUSD = split.cash;
    std::size_t last = kMethods.size();
    for (std::size_t m = 0; m < kMethods.size(); ++m) {
        if (slot(split, m) != 0) last = m;
    }
    Cents others = 0;
    for (std::size_t m = 0; m < kMethods.size(); ++m) {
        if (slot(split, m) == 0) continue;
        // With $5.00 cash and $5.01 card at 3.75 and a stored total of S/ 37.54, cash converts to
        // 18.75 and card takes the remaining 18.79.
        const Cents amount = m == last ? money::subtractCents(cents_field(sale, "totalAmount"), others)
                                       : money::centsTimesQuantity(slot(split, m), factor);
        others = money::sumCents({others, amount});
        // The soles value of dollar cash counts towards the others but is not stored, since that
        // cash is already in cashUSD.
        if (m != 0) slot(soles, m) = amount;
    }
    return soles;
}

// Each move returns the change really applied, and the expected drawer shifts by that. Clamped,
// taking 15.00 from cash sales of 10.00 leaves 0 and lowers expected cash by 10.00, not 15.00.
Json applySplit(const Json& shift, const PaymentSplit& split, int sign, bool clamped) {
    Json out = shift;
    const auto move = [&](std::string_view field, Cents amount) {
        const Cents old = cents_field(shift, field);
        Cents now = money::sumCents({old, sign < 0 ? money::negateCents(amount) : amount});
        if (clamped) now = std::max<Cents>(0, now);
        out[std::string(field)] = money::centsToSoles(now);
        return money::subtractCents(now, old);
    };
    const auto expected = [&](std::string_view field, std::string_view initial, Cents moved) {
        const Json* kept = core::member(shift, field);
        // Without a numeric expected figure, the count starts from the opening float.
        const Cents base = kept && kept->is_number() ? cents_field(shift, field) : cents_field(shift, initial);
        out[std::string(field)] = money::centsToSoles(money::sumCents({base, moved}));
    };
    expected("expectedCash", "initialCash", move("cashSales", split.cash));
    move("yapeSales", split.yape);
    move("cardSales", split.card);
    move("transferSales", split.transfer);
    move("creditSales", split.credit);
    expected("expectedCashUSD", "initialCashUSD", move("cashSalesUSD", split.cashUSD));
    return out;
}

Json addSaleToShift(const Json& shift, const Json& sale, Cents change) {
    // Unclamped: a total below zero after paying back another shift's sale stays as it is.
    Json out = applySplit(shift, salePaymentSplit(sale, change), +1, false);
    out["totalSales"] =
        money::centsToSoles(money::sumCents({cents_field(shift, "totalSales"), cents_field(sale, "totalAmount")}));
    out["salesCount"] = static_cast<std::int64_t>(number_of(shift, "salesCount")) + 1;
    return out;
}

// Uses the change stored on the sale, so the cash taken out is net of what was given back. For
// another shift's sale the amounts still drop, but salesCount stays.
Json removeSaleFromShift(const Json& shift, const Json& sale, bool ownShift) {
    Json out = applySplit(shift, salePaymentSplit(sale, storedChange(sale)), -1, false);
    out["totalSales"] =
        money::centsToSoles(money::subtractCents(cents_field(shift, "totalSales"), cents_field(sale, "totalAmount")));
    // The count is of this shift's own sales.
    if (ownShift)
        out["salesCount"] = std::max<std::int64_t>(0, static_cast<std::int64_t>(number_of(shift, "salesCount")) - 1);
    return out;
}

// The single part is net of change, so both change fields are zeroed to keep it from being
// subtracted again. For a dollar sale the amount is summed from the dollar split, because
// totalAmount is in soles.
Json withSinglePayment(const Json& sale, const std::string& newMethod, const std::string& partId) {
    Json out = sale;
    Cents amount = cents_field(sale, "totalAmount");
    if (text_of(sale, "currency") == "USD") {
        const PaymentSplit dollars = saleCurrencySplit(sale, storedChange(sale));
        amount = money::sumCents({dollars.cash, dollars.yape, dollars.card, dollars.transfer, dollars.credit});
    }
    out["paymentMethod"] = newMethod;
    out["payments"] = Json::array({{{"id", partId}, {"method", newMethod}, {"amount", money::centsToSoles(amount)}}});
    out["changePEN"] = 0;
    out["changeUSD"] = 0;
    return out;
}

// Takes the old split out, then adds the new one on top of that result. Moving S/ 20.00 from CASH
// to YAPE lowers cashSales and expectedCash by 20.00 and raises yapeSales by 20.00, while
// totalSales and salesCount stay put.
Json moveSalePaymentInShift(const Json& shift, const Json& sale, const std::string& newMethod) {
    const Json after = withSinglePayment(sale, newMethod, "");
    const Json out = applySplit(shift, salePaymentSplit(sale, storedChange(sale)), -1, false);
    return applySplit(out, salePaymentSplit(after, 0), +1, false);
}

}  // namespace tiquel::shifts
