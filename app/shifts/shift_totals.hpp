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

// The shift record with a split added (sign +1) or taken away (sign -1); no total drops
// below zero.
Json applySplit(const Json& shift, const PaymentSplit& split, int sign);

Json addSaleToShift(const Json& shift, const Json& sale, Cents change);

}  // namespace tiquel::shifts
