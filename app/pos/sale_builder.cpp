/*
 * Turns cart lines into item records, then into one sale record with totals, payments and currency
 * data. buildSaleItems runs first; its array goes to buildSale, which computes the totals from
 * those items and embeds them in the sale. Nothing is stored here. Both calls need the same sale
 * id, because each item carries it as saleId.
 */
#include "pos/sale_builder.hpp"

#include "core/fields.hpp"
#include "core/random.hpp"
#include "money/igv.hpp"
#include "money/money.hpp"

namespace tiquel::pos {

using namespace money;
using core::text_of;

namespace {

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json buildSaleItems(const std::string& saleId, const std::vector<CartLine>& lines) {
    Json items = Json::array();
    for (const auto& l : lines) {
        Json item = {{"id", core::new_uuid()},
                     {"saleId", saleId},
                     {"productId", text_of(l.product, "id")},
                     {"productName", text_of(l.product, "name")},
                     {"quantity", l.quantity.number()},
                     {"unitPrice", cartLineUnitPrice(l)},
                     {"subtotal", centsToSoles(l.subtotal)}};
        // Left out when zero: buildSale then reads it as 0 and the check at saving skips the line.
        if (l.discount && *l.discount > 0) item["discount"] = centsToSoles(*l.discount);
        if (isMenuItem(l.product)) item["noStock"] = true;
        if (l.isService) item["isService"] = true;
        const std::string code = text_of(l.product, "sunatProductCode");
        if (!code.empty()) item["sunatProductCode"] = code;
        // The quantity counts packages and stockUnits counts loose units. Two boxes of 12 must
        // give quantity 2 and stockUnits 24, or checkPackaging refuses the sale.
        if (l.packaging) {
            item["packagingId"] = text_of(*l.packaging, "id");
            item["packagingName"] = text_of(*l.packaging, "name");
            item["unitsPerPackage"] = l.packaging->value("unitsPerPackage", 1.0);
            item["stockUnits"] = cartLineStockUnits(l);
        }
        items.push_back(std::move(item));
    }
    return items;
}

Json buildSale(const SaleInput& in, const Json& items) {
    std::vector<ItemAmounts> amounts;
    for (const auto& i : items) {
        // The defaults cover missing keys only; discount is the one buildSaleItems leaves out.
        amounts.push_back(
            {i.value("unitPrice", 0.0), i.value("quantity", 1.0), i.value("subtotal", 0.0), i.value("discount", 0.0)});
    }
    const std::string rate = in.igvRate.value_or(std::string(kDefaultIgvRate));
    const SaleTotals totals = saleTotalsFromItems(amounts, rate);
    Json payments = in.payments.is_array() ? in.payments : Json::array();
    // A sale with no payment list gets one payment for the full total, before any cash rounding. A
    // single payment cannot be mixed, so MIXED is recorded there as CASH, while paymentMethod
    // below keeps MIXED.
    if (payments.empty()) {
        payments.push_back({{"id", core::new_uuid()},
                            {"method", in.method == "MIXED" ? "CASH" : in.method},
                            {"amount", totals.totalAmount}});
    }
    Json sale = {{"id", in.saleId},
                 {"tenantId", in.targetTenantId},
                 {"shiftId", optional_text(in.shiftId)},
                 {"cashierId", in.cashierId},
                 {"cashierName", in.cashierName},
                 {"customerId", optional_text(in.customerId)},
                 {"documentType", in.documentType},
                 {"series", in.series},
                 {"correlative", in.correlative},
                 {"subtotalAmount", totals.subtotalAmount},
                 {"taxAmount", totals.taxAmount},
                 {"totalAmount", totals.totalAmount},
                 {"igvRate", rate},
                 {"paymentMethod", in.method},
                 {"payments", payments}};
    if (in.customerDoc) sale["customerDocumentNumber"] = *in.customerDoc;
    // The document type is written only along with a number, since it means nothing alone.
    if (in.customerDoc && in.customerDocType) sale["customerDocumentType"] = *in.customerDocType;
    if (in.customerName) sale["customerBusinessName"] = *in.customerName;
    sale["status"] = "COMPLETED";
    sale["isOfflineSynced"] = false;
    sale["createdAt"] = in.now;
    sale["items"] = items;
    // Without currency details the sale is in PEN at rate 1; any currency other than USD is also
    // stored as PEN.
    const CurrencyDetails money = in.currencyDetails.value_or(CurrencyDetails{});
    sale["currency"] = money.currency == "USD" ? "USD" : "PEN";
    sale["exchangeRate"] = money.exchangeRate;
    if (money.amountPaidUSD) sale["amountPaidUSD"] = *money.amountPaidUSD;
    if (money.amountPaidPEN) sale["amountPaidPEN"] = *money.amountPaidPEN;
    if (money.changeUSD) sale["changeUSD"] = *money.changeUSD;
    // Change given in the currency details wins over in.change, which is in cents: 350 is stored
    // as 3.5 soles. With neither, the field is absent.
    if (money.changePEN) {
        sale["changePEN"] = *money.changePEN;
    } else if (in.change > 0) {
        sale["changePEN"] = centsToSoles(in.change);
    }
    // The total, base and IGV stay exact; the drawer holds the total less this.
    if (in.cashRounding > 0) sale["cashRounding"] = in.cashRounding;
    return sale;
}

}  // namespace tiquel::pos
