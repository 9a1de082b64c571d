#pragma once
// Checkout ("Cobro"): how the customer pays (one or several parts, in soles or dollars), which
// document is issued and for whom. Pure rules over the checkout's state; the sales screen
// keeps the state while the dialog is open and records the sale on "Validar".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ruc.hpp"
#include "einvoice/customer_rules.hpp"
#include "money/money.hpp"

namespace tiquel::pos {

using Json = nlohmann::json;

struct PaymentPart {
    std::string id;
    std::string method;       // CASH, YAPE, CARD, TRANSFER, CREDIT
    money::Cents amount = 0;  // in the checkout's currency
    std::optional<std::string> referenceCode;
};

// The ticket's figures as the IGV engine gives them for the sale (soles): the checkout shows
// these, never a split of its own.
struct TicketAmounts {
    money::Cents total = 0, base = 0, igv = 0;
};

struct CheckoutState {
    // What the checkout was opened with.
    money::Cents cartTotal = 0;  // soles
    money::Cents saleBase = 0, saleIgv = 0;
    bool cashRounding = false;  // the business rounds cash due down to S/ 0.10
    bool dualCurrency = false;
    std::vector<std::string> offeredTypes;  // in the order BOLETA, FACTURA, NOTA_VENTA

    std::string currency = "PEN";
    double exchangeRate = 3.75;
    std::vector<PaymentPart> payments;
    std::string activePaymentId;
    std::string numpadBuffer = "0";
    bool replaceOnNextDigit = true;
    std::optional<std::string> autoFilledId;
    std::string documentType = "BOLETA";
    std::string customerDoc, customerDocType = "1", customerName;
    std::optional<std::string> selectedCustomerId;
    std::optional<std::string> validationError;
    bool isCustomerModalOpen = false;
};

// Document types a store offers: all three unless it is explicitly not a sandbox and not live.
std::vector<std::string> offeredDocumentTypes(const Json* tenant);
// The exchange rate a store buys dollars at (3.75 when it has none).
double exchangeRateOf(const Json* tenant);

// Whether a business rounds the cash it is due in the customer's favour.
bool roundsCash(const Json* tenant);

// A fresh checkout for a ticket, with the cart's customer if one was chosen.
CheckoutState openCheckoutState(const TicketAmounts& ticket, const Json* tenant, const Json* customer);
// The ticket changed while the checkout was open.
void setTicket(CheckoutState& s, const TicketAmounts& ticket);

// What is left for cash after the other parts, rounded down to S/ 0.10 (soles, with a cash
// part, when the business rounds); what was dropped is the sale's cash rounding.
money::Cents cashRoundingDown(money::Cents cashDue);
money::Cents cashRoundingOf(const CheckoutState& s);

money::Cents effectiveTotal(const CheckoutState& s);
// The total less the cash rounding: what the customer must hand over.
money::Cents amountDue(const CheckoutState& s);
money::Cents totalEntregado(const CheckoutState& s);
money::Cents pendientePorPagar(const CheckoutState& s);
money::Cents changeDue(const CheckoutState& s);

void selectMethod(CheckoutState& s, const std::string& method);
// Keys "0".."9", ".", "BACK", "EXACT".
void pressKey(CheckoutState& s, const std::string& key);
void quickAdd(CheckoutState& s, int amount);
void selectPart(CheckoutState& s, const std::string& id);
void removePart(CheckoutState& s, const std::string& id);
void changeCurrency(CheckoutState& s, const std::string& currency);
void cycleDocumentType(CheckoutState& s);
// Customer fields as typed, cleaned for their document type.
void setCustomerDocType(CheckoutState& s, const std::string& type);
void setCustomerDoc(CheckoutState& s, const std::string& doc);
void setCustomerName(CheckoutState& s, const std::string& name);
// A customer of the store chosen in the panel; none means "Público General / Manual".
void chooseCustomer(CheckoutState& s, const Json* customer);

using core::isValidRuc;
// A customer registered at the counter: the name trimmed (required, at most 200 characters), an
// optional document of 8 (DNI) or 11 (RUC, WHOLESALE) digits; no credit and no balance. Throws
// the refusal.
Json counterCustomer(const std::string& tenantId, std::string_view name, std::string_view document,
                     const std::string& now);
using einvoice::customerDocTypeFor;
// The message for a customer document that the document type does not accept, if any.
using einvoice::validateCustomerDocument;

// What "Validar" hands to the save when every check passed.
struct CheckoutOutcome {
    std::string method;  // the final method: one part's method, MIXED, or CASH
    money::Cents totalEntregado = 0, change = 0;
    money::Cents cashRounding = 0;  // soles the cash part was rounded down by
    std::string documentType;
    std::optional<std::string> customerDoc, customerName, customerDocType, customerId;
    std::optional<std::string> referenceCode;
    std::vector<PaymentPart> payments;  // the parts above zero
    std::string currency;
    double exchangeRate = 1;
    // Tendered amounts and change in both currencies, as the sale keeps them.
    double amountPaidUSD = 0, amountPaidPEN = 0, changeUSD = 0, changePEN = 0;
};
// Runs the checks of "Validar" in order; on a failure sets the state's error (and opens the
// customer panel for a document problem) and returns nothing.
std::optional<CheckoutOutcome> confirmCheckout(CheckoutState& s);

// The dialog as the screen draws it.
Json checkoutView(const CheckoutState& s, std::string_view igvRate);

}  // namespace tiquel::pos
