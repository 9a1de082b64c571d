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

PaymentSplit salePaymentSplit(const Json& sale, Cents change) {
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
    if (given_back > 0 && split.cash >= given_back) split.cash = money::subtractCents(split.cash, given_back);

    if (text_of(sale, "currency") != "USD") return split;
    // A dollar sale: every method but cash is counted in soles at the sale's rate; the last
    // one takes what rounding left so the parts add up to the sale's total in soles.
    const double rate = number_of(sale, "exchangeRate", 1);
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
        const Cents amount = m == last ? money::subtractCents(cents_field(sale, "totalAmount"), others)
                                       : money::centsTimesQuantity(slot(split, m), factor);
        others = money::sumCents({others, amount});
        if (m != 0) slot(soles, m) = amount;
    }
    return soles;
}

Json applySplit(const Json& shift, const PaymentSplit& split, int sign) {
    Json out = shift;
    const auto move = [&](std::string_view field, Cents amount) {
        const Cents old = cents_field(shift, field);
        const Cents now = std::max<Cents>(0, money::sumCents({old, sign < 0 ? money::negateCents(amount) : amount}));
        out[std::string(field)] = money::centsToSoles(now);
        return money::subtractCents(now, old);
    };
    const auto expected = [&](std::string_view field, std::string_view initial, Cents moved) {
        const Json* kept = core::member(shift, field);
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
    Json out = applySplit(shift, salePaymentSplit(sale, change), +1);
    out["totalSales"] =
        money::centsToSoles(money::sumCents({cents_field(shift, "totalSales"), cents_field(sale, "totalAmount")}));
    out["salesCount"] = static_cast<std::int64_t>(number_of(shift, "salesCount")) + 1;
    return out;
}

}  // namespace tiquel::shifts
