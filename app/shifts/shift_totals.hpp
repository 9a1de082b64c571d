#pragma once
// How a sale enters the running totals of the cash shift it was made in. The totals live on
// the shift record so the drawer's expected cash is known at any moment without reading the
// shift's sales.
#include <nlohmann/json.hpp>

#include "money/money.hpp"

namespace tiquel::shifts {

using Json = nlohmann::json;
using money::Cents;

// A sale's money by method, in soles, except the cash of a dollar sale, which stays in
// dollars (it is counted apart in the drawer).
struct PaymentSplit {
    money::Cents cash = 0, yape = 0, card = 0, transfer = 0, credit = 0;
    money::Cents cashUSD = 0;
};

// The split of a sale with the change handed out (taken from the cash).
PaymentSplit salePaymentSplit(const Json& sale, Cents change);
// The same in the sale's own currency, before a dollar sale's parts are turned into soles.
PaymentSplit saleCurrencySplit(const Json& sale, Cents change);
// The change a stored sale handed out, in its currency.
Cents storedChange(const Json& sale);

// The shift record with a split added (sign +1) or taken away (sign -1). Clamped, no total
// drops below zero; unclamped, the totals take the whole amount (a refund of another shift's
// sale leaves this drawer even when this shift sold less).
Json applySplit(const Json& shift, const PaymentSplit& split, int sign, bool clamped = true);

Json addSaleToShift(const Json& shift, const Json& sale, Cents change);
// A cancelled sale taken out of the shift that pays it back; `ownShift`: the shift the sale was
// made in (only its own sales are counted). Never clamped: once a shift has paid back another
// shift's sale its totals may be below its own takings, and a clamp would hide real money.
Json removeSaleFromShift(const Json& shift, const Json& sale, bool ownShift);
// The sale's money moved from its split to `newMethod` for the whole amount, without change;
// unclamped for the same reason.
Json moveSalePaymentInShift(const Json& shift, const Json& sale, const std::string& newMethod);
// The sale as a payment change leaves it: one part of `newMethod` for the whole amount (the
// total, or for a dollar sale its dollars after change), no change handed out.
Json withSinglePayment(const Json& sale, const std::string& newMethod, const std::string& partId);

}  // namespace tiquel::shifts
