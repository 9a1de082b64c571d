/*
 * Turns a few arguments into a complete save input: it fills a SaleInput, has pos::buildSale make
 * the sale from it and one line, and packs the result with that same line. One amount serves both
 * as the line's subtotal and as the only payment, so the payment covers the line exactly. The
 * tenant doubles as the store.
 */
#pragma once
// A one-line sale as the counter builds it (product "P"), ready for the recorder: on credit for
// a customer unless another method is given.
#include <optional>
#include <string>

#include "pos/sale_builder.hpp"
#include "pos/sale_recording.hpp"

namespace tiquel::test {

inline pos::SaleSaveInput one_line_sale(const std::string& sale_id, const std::string& customer, double unit_price,
                                        int quantity, const std::string& now,
                                        const std::optional<std::string>& shift = std::nullopt,
                                        const std::string& method = "CREDIT", const std::string& tenant = "t1") {
    pos::SaleInput in;
    in.saleId = sale_id;
    in.targetTenantId = tenant;
    in.shiftId = shift;
    in.cashierId = "u1";
    in.cashierName = "Ana";
    in.customerId = customer;
    in.documentType = "NOTA_VENTA";
    in.method = method;
    in.now = now;
    // Plain double arithmetic with no rounding: 3 units at 2.50 give 7.50 for both the subtotal
    // and the payment.
    const double amount = unit_price * quantity;
    // The outer braces make an array holding one object. Its id comes from the sale's, so sale
    // "s1" has the line "s1-1".
    const nlohmann::json items = {{{"id", sale_id + "-1"},
                                   {"saleId", sale_id},
                                   {"productId", "P"},
                                   {"productName", "Arroz"},
                                   {"quantity", quantity},
                                   {"unitPrice", unit_price},
                                   {"subtotal", amount}}};
    in.payments = {{{"id", "p1"}, {"method", method}, {"amount", amount}}};
    pos::SaleSaveInput save;
    save.sale = pos::buildSale(in, items);
    save.items = items;
    save.tenantId = tenant;
    save.storeId = tenant;
    save.userId = "u1";
    save.shiftId = shift;
    save.validateStock = false;
    return save;
}

}  // namespace tiquel::test
