#pragma once
// A paid ticket as the records keep it: the sale and its items, built from cart lines. The
// counter, the restaurant, service orders and credit sales all build their sales here.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "money/money.hpp"
#include "pos/cart.hpp"

namespace tiquel::pos {

Json buildSaleItems(const std::string& saleId, const std::vector<CartLine>& lines);

struct CurrencyDetails {
    std::string currency = "PEN";
    double exchangeRate = 1;
    std::optional<double> amountPaidUSD, amountPaidPEN, changeUSD, changePEN;
};

struct SaleInput {
    std::string saleId;
    std::string targetTenantId;
    std::optional<std::string> shiftId;
    std::string cashierId, cashierName;
    std::optional<std::string> customerId;
    std::optional<std::string> customerDoc, customerDocType, customerName;
    std::string documentType;  // BOLETA, FACTURA, NOTA_VENTA
    std::string series;
    double correlative = 0;
    std::string method;             // CASH, YAPE, CARD, TRANSFER, CREDIT, MIXED
    Json payments = Json::array();  // {id, method, amount}
    std::optional<CurrencyDetails> currencyDetails;
    money::Cents change = 0;
    double cashRounding = 0;  // soles the cash due was rounded down by, in the customer's favour
    std::optional<std::string> igvRate;
    std::string now;  // ISO instant
};

// The totals are always those of the items; nothing typed at checkout changes them.
Json buildSale(const SaleInput& input, const Json& items);

}  // namespace tiquel::pos
