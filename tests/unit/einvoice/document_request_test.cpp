/*
 * Checks how a stored sale becomes the JSON request for the billing service, without a store or a
 * network. Each case starts from the same boleta, changes a few fields and looks at the customer
 * block, the whole request or the credit note built from it. Sales that break a rule must throw,
 * and the exact Spanish message is compared because the outbox stores such texts on the sale.
 */
#include "einvoice/document_request.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

using namespace tiquel::einvoice;
using tiquel::test::error_of;

namespace {

// The argument changes the header total and nothing else; the single line stays at 24 x 0.50 =
// 12.00. Tests that compare totals must add lines to match.
Json boleta(double total = 12.0) {
    return {{"id", "s1"},
            {"tenantId", "t1"},
            {"documentType", "BOLETA"},
            {"series", "B001"},
            {"correlative", 15},
            {"totalAmount", total},
            {"igvRate", "18"},
            // 21:30 in Lima on the 13th is the 14th in UTC.
            {"createdAt", "2026-12-14T02:30:05.000Z"},
            {"items",
             {{{"productId", "pan"},
               {"productName", "Pan francés"},
               {"quantity", 24},
               {"unitPrice", 0.5},
               {"subtotal", 12.0}}}}};
}

TEST(DocumentCustomer, TheRulesOfTheCounter) {
    // Replaces or adds top-level fields on a fresh boleta, so no case sees another's changes.
    // Unless a case sets totalAmount, the total is 12.00, far below the 700.00 limit.
    const auto customer = [](Json changes) {
        Json s = boleta();
        for (auto it = changes.begin(); it != changes.end(); ++it) s[it.key()] = *it;
        return documentCustomer(s);
    };
    EXPECT_EQ(customer(Json::object()),
              Json({{"document_type", "-"}, {"document_number", "00000000"}, {"name", "CLIENTES VARIOS"}}));
    // Surrounding spaces are trimmed, and eight digits with no stated type are taken as type 1. At
    // this small total a missing name falls back to the generic one.
    EXPECT_EQ(customer({{"customerDocumentNumber", " 45678123 "}}),
              Json({{"document_type", "1"}, {"document_number", "45678123"}, {"name", "CLIENTES VARIOS"}}));
    // A stated type is kept instead of being worked out from the number, and letters are put in
    // upper case.
    EXPECT_EQ(
        customer({{"customerDocumentNumber", "x1234567"}, {"customerDocumentType", "7"}, {"customerName", "Ann"}}),
        Json({{"document_type", "7"}, {"document_number", "X1234567"}, {"name", "Ann"}}));
    // 20 followed by eight zeros: the check digit holds with 1, not with 2.
    EXPECT_EQ(customer({{"documentType", "FACTURA"},
                        {"customerDocumentNumber", "20000000001"},
                        {"customerBusinessName", "EMPRESA SAC"}})["document_type"],
              "6");
    // The check digit comes from weighting the first ten digits by 5, 4, 3, 2, 7, 6, 5, 4, 3, 2.
    // Here that gives 2 x 5 = 10, and 11 - 10 = 1, so a final 2 is refused.
    EXPECT_EQ(error_of([&] {
                  customer({{"documentType", "FACTURA"},
                            {"customerDocumentNumber", "20000000002"},
                            {"customerBusinessName", "EMPRESA SAC"}});
              }),
              "RUC invalido: el digito verificador no corresponde.");
    // The number passes its check, so the missing business name is what causes the refusal.
    EXPECT_EQ(error_of([&] {
                  customer({{"documentType", "FACTURA"}, {"customerDocumentNumber", "20000000001"}});
              }),
              "Para Factura Electrónica, debes ingresar la Razón Social.");
    // S/ 700.00 needs nobody; S/ 700.01 does.
    EXPECT_NO_THROW(customer({{"totalAmount", 700.0}}));
    EXPECT_EQ(error_of([&] {
                  customer({{"totalAmount", 700.01}});
              }),
              "Boleta mayor a S/ 700.00: identifique al cliente con DNI, C.E., pasaporte o RUC.");
    // The same number without a name was accepted at 12.00. Above the limit the generic name no
    // longer stands in for the customer's.
    EXPECT_EQ(error_of([&] {
                  customer({{"totalAmount", 700.01}, {"customerDocumentNumber", "45678123"}});
              }),
              "Boleta mayor a S/ 700.00: ingrese el nombre del cliente.");
}

TEST(DocumentRequest, TheLinesAndTheLimaDayOfASale) {
    // The header total matches the lines added below: 12.00 + 9.00 + 0.00 + 0.00 + 10.50 = 31.50.
    Json s = boleta(31.5);
    s["items"].push_back({{"productId", "combo-desayuno-con-nombre-muy-largo-1"},
                          {"productName", "Desayuno"},
                          {"quantity", 1},
                          {"unitPrice", 10.0},
                          {"subtotal", 9.0},
                          {"discount", 1.0},
                          {"packagingName", "Caja"},
                          {"sunatProductCode", " 5010 1501 "}});
    s["items"].push_back({{"productId", "cafe"},
                          {"comboParentId", "x"},
                          {"productName", "Café"},
                          {"quantity", 1},
                          {"unitPrice", 0.0},
                          {"subtotal", 0.0}});
    s["items"].push_back({{"productId", "rev"},
                          {"serviceOrderLineId", "l1"},
                          {"productName", "Revisión"},
                          {"quantity", 1},
                          {"unitPrice", 0.0},
                          {"subtotal", 0.0}});
    // This line also comes from a service order but has a price, 0.5 x 21.00 = 10.50, so it must
    // stay in the request. The order line id alone is no reason to drop a line.
    s["items"].push_back({{"productId", "mo"},
                          {"serviceOrderLineId", "l2"},
                          {"productName", "Mano de obra"},
                          {"isService", true},
                          {"quantity", 0.5},
                          {"unitPrice", 21.0},
                          {"subtotal", 10.5}});
    const Json r = documentRequest(s);
    EXPECT_EQ(r["idempotency_key"], "sale-s1");
    EXPECT_EQ(r["document_type"], "03");
    EXPECT_EQ(r["issue_date"], "2026-12-13");
    EXPECT_EQ(r["issue_time"], "21:30:05");
    EXPECT_EQ(r["pos_total"], "31.50");
    EXPECT_EQ(r["payment"], Json({{"method", "CONTADO"}}));
    ASSERT_EQ(r["items"].size(), 3u);  // not the combo's component nor the free repair line
    // Quantities and amounts travel as strings. A quantity takes its shortest form, while money
    // keeps two decimals.
    EXPECT_EQ(r["items"][0]["quantity"], "24");
    EXPECT_EQ(r["items"][0]["unit_price_with_tax"], "0.50");
    EXPECT_FALSE(r["items"][0].contains("discount"));
    const Json& combo = r["items"][1];
    // The product id has 37 characters, so the last seven are cut off.
    EXPECT_EQ(combo["code"], "combo-desayuno-con-nombre-muy-");  // 30 characters
    EXPECT_EQ(combo["description"], "Desayuno (Caja)");
    // The amount is the gross 1 x 10.00, with the 1.00 sent apart; sending the stored subtotal of
    // 9.00 here would take the discount off twice.
    EXPECT_EQ(combo["amount_with_tax"], "10.00");  // before its discount
    EXPECT_EQ(combo["discount"], "1.00");
    EXPECT_EQ(combo["sunat_product_code"], "50101501");
    // isService selects this unit.
    EXPECT_EQ(r["items"][2]["unit"], "ZZ");
    EXPECT_EQ(r["items"][2]["quantity"], "0.5");

    Json empty = boleta();
    empty["items"] = Json::array();
    EXPECT_EQ(error_of([&] { documentRequest(empty); }), "La venta no tiene lineas para el comprobante");
}

TEST(DocumentRequest, TheCreditNoteOfACancelledSale) {
    // The reason holds only spaces, which counts as no reason and gives the default description.
    // The note takes its date from the cancellation, not from the sale: 15:00 UTC is 10:00 in
    // Lima, still the 15th.
    Cancellation c{"BN01", 3, "2026-12-15T15:00:00.000Z", "  "};
    const Json n = creditNoteRequest(boleta(), {}, c);
    EXPECT_EQ(n["idempotency_key"], "note-s1");
    EXPECT_EQ(n["document_type"], "07");
    EXPECT_EQ(n["series"], "BN01");
    EXPECT_EQ(n["correlative"], 3);
    EXPECT_EQ(n["issue_date"], "2026-12-15");
    // The reference points back at the original boleta, with its correlative 15 padded to six
    // digits.
    EXPECT_EQ(n["reference"], Json({{"document_type", "03"},
                                    {"document_number", "B001-000015"},
                                    {"reason_code", "01"},
                                    {"reason_description", "ANULACION DE LA OPERACION"}}));
    // A long reason is cut to 250 characters instead of being refused.
    c.reason = std::string(300, 'x');
    EXPECT_EQ(creditNoteRequest(boleta(), {}, c)["reference"]["reason_description"].get<std::string>().size(), 250u);
    c.series.clear();
    EXPECT_EQ(error_of([&] { creditNoteRequest(boleta(), {}, c); }), "La anulacion no tiene numero de nota de credito");
}

}  // namespace
