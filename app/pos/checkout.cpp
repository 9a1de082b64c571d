/*
 * Runs the payment step of a sale on one CheckoutState. openCheckoutState fills it, the keypad,
 * method and customer functions change it in place, checkoutView reads it into JSON for the
 * screen, and confirmCheckout either leaves a validation error in it or returns the outcome.
 * Amounts are in cents: the ticket's total, base and IGV stay in soles, while the payment parts
 * are in the currency chosen. The sum due, the change and the rounding are worked out from the
 * parts at each call, so no stored copy has to follow an edit. numpadBuffer is the text form of
 * the active part's amount, and the two must change together.
 */
#include "pos/checkout.hpp"

#include <algorithm>
#include <cctype>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "money/igv.hpp"

namespace tiquel::pos {

using namespace money;
using core::flag_of;
using core::member;
using core::number_of;
using core::text_of;

namespace {

// The order in which cycleDocumentType steps through the types. Its loop counts to 3 and wraps
// with % 3, so a type added here needs both changed.
constexpr const char* kTypeOrder[] = {"BOLETA", "FACTURA", "NOTA_VENTA"};
// Larger amounts are not typed at a counter; the keypad ignores the digit.
constexpr Cents kMaxTyped = 9'999'999'999;

bool digits(std::string_view s, std::size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pointer goes into s.payments: adding, erasing or resetting parts can leave it dangling, so
// look the part up again after any of these. Null when no part has the id.
PaymentPart* part(CheckoutState& s, const std::string& id) {
    for (auto& p : s.payments) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// Falls back to the last part when activePaymentId matches none, and stores that id so the screen
// and the next key agree on it. Null only when there are no parts at all.
PaymentPart* active(CheckoutState& s) {
    PaymentPart* p = part(s, s.activePaymentId);
    if (!p && !s.payments.empty()) {
        p = &s.payments.back();
        s.activePaymentId = p->id;
    }
    return p;
}

// Zero gives exactly "0", the text pressKey takes as an empty pad, so the next digit replaces it.
std::string amountText(Cents c) { return c == 0 ? "0" : numberText(centsToSoles(c)); }

std::string symbol(const CheckoutState& s) { return s.currency == "USD" ? "$" : "S/"; }

// Dollar cash has its cent coins: only cash in soles is rounded, when the business says so.
bool roundsCash(const CheckoutState& s) { return s.cashRounding && s.currency == "PEN"; }

// What a cash part is due when the rest of the total falls to it.
Cents cashShare(const CheckoutState& s, Cents rest) {
    return roundsCash(s) ? subtractCents(rest, cashRoundingDown(rest)) : rest;
}

PaymentPart newPart(const std::string& method, Cents amount) { return {core::new_uuid(), method, amount, {}}; }

// Leaves a single CASH part of zero, so that the keypad has a part to write to from the start. The
// auto-fill mark must go too, since it names a part that no longer exists.
void resetParts(CheckoutState& s) {
    s.payments = {newPart("CASH", 0)};
    s.activePaymentId = s.payments[0].id;
    s.numpadBuffer = "0";
    s.replaceOnNextDigit = true;
    s.autoFilledId.reset();
}

bool offered(const CheckoutState& s, std::string_view type) {
    return std::find(s.offeredTypes.begin(), s.offeredTypes.end(), type) != s.offeredTypes.end();
}

// Typed document numbers keep what their type allows.
std::string cleanDoc(const std::string& type, std::string_view doc) {
    // Only ASCII digits and letters get through, so the cut by bytes below can't split a
    // character. Type "1" turns "12.345.678-9" into "12345678": the marks go first, then what
    // exceeds 8 digits. Other types such as "7" turn " ab-123" into "AB123".
    std::string out;
    const bool numeric = type == "1" || type == "6";
    for (char c : doc) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (numeric ? (c >= '0' && c <= '9') : ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))) out += u;
    }
    const std::size_t max = type == "1" ? 8 : type == "6" ? 11 : 12;
    if (out.size() > max) out.resize(max);
    return out;
}

const char* methodLabel(const std::string& method, bool usd) {
    if (method == "CASH") return usd ? "Efectivo USD" : "Efectivo";
    if (method == "YAPE") return usd ? "Zelle / Transferencia" : "Yape / Plin";
    if (method == "CARD") return usd ? "Tarjeta USD" : "Tarjeta POS";
    return "Transferencia";
}

}  // namespace

// The list is chosen from the strictest case on. Outside LIVE billing, only an isSandbox that is
// present, boolean and false limits the shop to NOTA_VENTA; a missing or non-boolean flag goes on
// to the RUC check. NOTA_VENTA is in each list returned, which openCheckoutState counts on for its
// fallback.
std::vector<std::string> offeredDocumentTypes(const Json* tenant) {
    if (tenant == nullptr) return {"BOLETA", "FACTURA", "NOTA_VENTA"};
    const Json* sandbox = member(*tenant, "isSandbox");
    const bool notSandbox = sandbox && sandbox->is_boolean() && !sandbox->get<bool>();
    if (text_of(*tenant, "sunatBillingMode") != "LIVE" && notSandbox) return {"NOTA_VENTA"};
    // A factura names its issuer's RUC: a business without a valid one issues none.
    if (!isValidRuc(core::trim(text_of(*tenant, "taxId")))) return {"BOLETA", "NOTA_VENTA"};
    return {"BOLETA", "FACTURA", "NOTA_VENTA"};
}

// The result is always above 0, because effectiveTotal and confirmCheckout divide by it. A
// missing, zero or negative rate gives 3.75.
double exchangeRateOf(const Json* tenant) {
    const double rate = tenant ? number_of(*tenant, "exchangeRateBuy") : 0;
    return rate > 0 ? rate : 3.75;
}

bool roundsCash(const Json* tenant) { return tenant && flag_of(*tenant, "cashRoundingInFavour"); }

// A customer's 11-character document is taken as a RUC and proposes a FACTURA; any other length,
// none included, proposes a BOLETA. Both are only proposals until checked against offeredTypes, so
// that list must be filled before the check at the end.
CheckoutState openCheckoutState(const TicketAmounts& ticket, const Json* tenant, const Json* customer) {
    CheckoutState s;
    setTicket(s, ticket);
    s.cashRounding = roundsCash(tenant);
    s.dualCurrency = tenant && flag_of(*tenant, "enableDualCurrency");
    s.exchangeRate = exchangeRateOf(tenant);
    s.offeredTypes = offeredDocumentTypes(tenant);
    resetParts(s);
    if (customer) {
        s.selectedCustomerId = text_of(*customer, "id");
        s.customerName = text_of(*customer, "name");
        s.customerDoc = text_of(*customer, "documentNumber");
        const bool ruc = s.customerDoc.size() == 11;
        s.customerDocType = ruc ? "6" : "1";
        s.documentType = ruc ? "FACTURA" : "BOLETA";
    }
    // A shop without a valid RUC that opens with an 11-digit customer gets here with FACTURA,
    // which it can't issue, and ends with NOTA_VENTA.
    if (!offered(s, s.documentType)) s.documentType = "NOTA_VENTA";
    return s;
}

// Touches only the ticket's figures. Parts already entered keep their amounts, and what is pending
// or due back follows from the new total at the next read.
void setTicket(CheckoutState& s, const TicketAmounts& ticket) {
    s.cartTotal = ticket.total;
    s.saleBase = ticket.base;
    s.saleIgv = ticket.igv;
}

// The cents to take off so that cash comes to a multiple of ten cents, always downwards: 1237
// gives 7, leaving 12.30. Zero or less gives 0, since % on a negative amount would give a negative
// rounding.
Cents cashRoundingDown(Cents cashDue) { return cashDue > 0 ? cashDue % 10 : 0; }

Cents cashRoundingOf(const CheckoutState& s) {
    // Card, Yape/Plin, transfer and credit are never rounded.
    if (!roundsCash(s)) return 0;
    // A CASH part counts even at zero, so a checkout just opened for 20.37 already asks for 20.30.
    bool cash = false;
    Cents others = 0;
    for (const auto& p : s.payments) {
        if (p.method == "CASH") {
            cash = true;
        } else {
            others = sumCents({others, p.amount});
        }
    }
    return cash ? cashRoundingDown(subtractCents(s.cartTotal, others)) : 0;
}

Cents effectiveTotal(const CheckoutState& s) {
    return s.currency == "USD" ? centsDividedBy(s.cartTotal, DecimalArg(s.exchangeRate)) : s.cartTotal;
}

Cents amountDue(const CheckoutState& s) { return subtractCents(effectiveTotal(s), cashRoundingOf(s)); }

Cents totalEntregado(const CheckoutState& s) {
    Cents total = 0;
    for (const auto& p : s.payments) total = sumCents({total, p.amount});
    return total;
}

// Pending and change come from the same difference with opposite signs, each held at 0, so at most
// one of them is above zero.
Cents pendientePorPagar(const CheckoutState& s) {
    return std::max<Cents>(0, subtractCents(amountDue(s), totalEntregado(s)));
}

Cents changeDue(const CheckoutState& s) { return std::max<Cents>(0, subtractCents(totalEntregado(s), amountDue(s))); }

// A method has at most one part through here: picking one already present just makes it active.
// Otherwise the current part changes method if nobody typed its amount, and a new part is added if
// somebody did. For a total of 20.00, picking YAPE turns the empty cash part into YAPE 20.00, and
// picking CARD next turns that into CARD 20.00. With 5.00 typed in cash, picking YAPE adds a
// second part of 15.00.
void selectMethod(CheckoutState& s, const std::string& method) {
    s.validationError.reset();
    s.replaceOnNextDigit = true;
    for (auto& p : s.payments) {
        if (p.method == method) {
            s.activePaymentId = p.id;
            s.numpadBuffer = amountText(p.amount);
            return;
        }
    }
    PaymentPart* current = active(s);
    const Cents others = subtractCents(totalEntregado(s), current ? current->amount : 0);
    // What this part must cover, with its own amount left out of what was given; otherwise an
    // auto-filled part would find nothing due when its method changes. The unrounded total is used
    // because only cash is rounded, and cashShare does that below.
    const Cents due = std::max<Cents>(0, subtractCents(effectiveTotal(s), others));
    if (current && (current->amount == 0 || s.autoFilledId == current->id)) {
        current->method = method;
        // The cashier types what was handed over in cash; other methods take what is due.
        current->amount = method != "CASH" ? due : s.payments.size() == 1 ? 0 : cashShare(s, due);
        // The mark stays only on an amount the program filled in. A lone cash part goes back to 0
        // and loses it.
        if (current->amount > 0) {
            s.autoFilledId = current->id;
        } else if (s.autoFilledId == current->id) {
            s.autoFilledId.reset();
        }
        s.numpadBuffer = amountText(current->amount);
        return;
    }
    const Cents rest = std::max<Cents>(0, subtractCents(effectiveTotal(s), totalEntregado(s)));
    // Adding the part may move the vector's storage, so `current` must not be used from here on;
    // the new part is read through back(). With 20.37 due and 10.00 typed for the card, CASH is
    // added with 10.30 when rounding applies.
    s.payments.push_back(newPart(method, method == "CASH" ? cashShare(s, rest) : rest));
    const Cents filled = s.payments.back().amount;
    s.activePaymentId = s.payments.back().id;
    if (filled > 0) s.autoFilledId = s.activePaymentId;
    s.numpadBuffer = amountText(filled);
}

// Edits a copy of the buffer, then stores text and amount together once the amount is accepted. An
// unknown key or an amount over the limit leaves both as they were.
void pressKey(CheckoutState& s, const std::string& key) {
    PaymentPart* p = active(s);
    if (!p) return;
    s.validationError.reset();
    if (key == "EXACT") {
        const Cents others = subtractCents(totalEntregado(s), p->amount);
        p->amount = 0;  // the due amount is the one without this part
        // Cash takes the rounded total and other methods the full one. With 10.00 by card of
        // 20.37, EXACT on cash gives 20.30 - 10.00 = 10.30; with 5.00 in cash, EXACT on the card
        // gives 15.37.
        const Cents due = p->method == "CASH" ? amountDue(s) : effectiveTotal(s);
        p->amount = std::max<Cents>(0, subtractCents(due, others));
        s.numpadBuffer = centsToText(p->amount);
        s.replaceOnNextDigit = true;
        s.autoFilledId = p->id;
        return;
    }
    std::string b = s.numpadBuffer;
    // After a selection or "Exacto" the amount shown is replaced by the next digit or point
    // instead of extended. BACK doesn't look at this and edits the text on show.
    const bool fresh = s.replaceOnNextDigit || b.empty() || b == "0";
    if (key == "BACK") {
        if (b.size() <= 1 || b == "0") {
            b = "0";
        } else {
            b.pop_back();
            if (b.empty() || b == "-") b = "0";
        }
    } else if (key == ".") {
        if (fresh) {
            b = "0.";
        } else if (b.find('.') == std::string::npos) {
            b += '.';
        }
    } else if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
        const auto point = b.find('.');
        if (fresh) {
            // Two decimals at most: "3.5" still takes a digit, while "3.50" ignores it.
            b = key;
        } else if (point == std::string::npos || b.size() - point - 1 < 2) {
            b += key;
        }
    } else {
        return;  // not a key of the pad
    }
    const Cents amount = safeCents(solesFromEnteredAmount(b));
    if (amount > kMaxTyped) return;
    s.numpadBuffer = b;
    p->amount = amount;
    // The amount is now the cashier's own, so selectMethod will no longer overwrite it.
    s.autoFilledId.reset();
    s.replaceOnNextDigit = false;
}

void quickAdd(CheckoutState& s, int amount) {
    PaymentPart* p = active(s);
    if (!p) return;
    // Adds to the amount shown, "Exacto"'s included: 25.00 and +10 make 35.00.
    const Cents current = safeCents(solesFromEnteredAmount(s.numpadBuffer));
    // Widened to 64 bits before the multiplication, so a large int can't overflow when turned into
    // cents.
    const Cents next = sumCents({current, checkedSmall(std::int64_t(amount) * 100)});
    if (next > kMaxTyped || next < 0) return;
    p->amount = next;
    s.numpadBuffer = amountText(next);
    s.autoFilledId.reset();
    s.replaceOnNextDigit = false;
    s.validationError.reset();
}

// The next digit starts a new amount for this part, while quickAdd adds to the one it holds, since
// the buffer is loaded from it.
void selectPart(CheckoutState& s, const std::string& id) {
    PaymentPart* p = part(s, id);
    if (!p) return;
    s.activePaymentId = id;
    s.numpadBuffer = amountText(p->amount);
    s.replaceOnNextDigit = true;
}

// The amount removed is not shared out among the other parts; it shows as pending again. The last
// part is emptied instead of erased, keeping its method, so that there is still one to type into.
void removePart(CheckoutState& s, const std::string& id) {
    PaymentPart* p = part(s, id);
    if (!p) return;
    s.validationError.reset();
    if (s.payments.size() == 1) {
        p->amount = 0;
        if (s.autoFilledId == id) s.autoFilledId.reset();
        s.numpadBuffer = "0";
        s.replaceOnNextDigit = true;
        return;
    }
    // Noted before the erase, as the keypad moves to the last remaining part only if the active
    // one goes. Removing another part leaves the text being typed alone.
    const bool wasActive = s.activePaymentId == id;
    if (s.autoFilledId == id) s.autoFilledId.reset();
    s.payments.erase(std::remove_if(s.payments.begin(), s.payments.end(), [&](const auto& x) { return x.id == id; }),
                     s.payments.end());
    if (wasActive) {
        s.activePaymentId = s.payments.back().id;
        s.numpadBuffer = amountText(s.payments.back().amount);
        s.replaceOnNextDigit = true;
    }
}

// Parts hold bare cents of the currency they were typed in, so they are discarded on a change:
// 2000 would otherwise pass from S/ 20.00 to $ 20.00. Choosing the current currency again returns
// early and keeps them.
void changeCurrency(CheckoutState& s, const std::string& currency) {
    if (currency != "PEN" && currency != "USD") return;
    if (currency == "USD" && !s.dualCurrency) return;
    if (currency == s.currency) return;
    s.currency = currency;
    s.validationError.reset();
    resetParts(s);
}

// Moves to the next offered type in kTypeOrder. With BOLETA and NOTA_VENTA offered, BOLETA skips
// FACTURA and lands on NOTA_VENTA. When the current type is the only one offered, three steps come
// back to it.
void cycleDocumentType(CheckoutState& s) {
    if (s.offeredTypes.empty()) return;
    const auto* start = std::find(std::begin(kTypeOrder), std::end(kTypeOrder), s.documentType);
    std::size_t i = start == std::end(kTypeOrder) ? 0 : static_cast<std::size_t>(start - std::begin(kTypeOrder));
    for (int n = 0; n < 3; ++n) {
        i = (i + 1) % 3;
        if (offered(s, kTypeOrder[i])) break;
    }
    s.documentType = kTypeOrder[i];
    s.validationError.reset();
    // A factura is for a RUC, so the document is cut down to its digits, 11 at most. The panel
    // opens only when the number or name is empty; the full check waits for confirmCheckout.
    if (s.documentType == "FACTURA") {
        s.customerDocType = "6";
        s.customerDoc = cleanDoc("6", s.customerDoc);
        if (s.customerDoc.empty() || std::string(core::trim(s.customerName)).empty()) s.isCustomerModalOpen = true;
    }
}

// The number already typed is cleaned again for the new type, which can shorten it: going from "6"
// to "1" cuts "12345678901" to "12345678". Going back doesn't restore the digits.
void setCustomerDocType(CheckoutState& s, const std::string& type) {
    if (s.documentType == "FACTURA") return;  // a factura is always for a RUC
    if (type != "1" && type != "4" && type != "6" && type != "7") return;
    s.customerDocType = type;
    s.customerDoc = cleanDoc(type, s.customerDoc);
}

void setCustomerDoc(CheckoutState& s, const std::string& doc) {
    s.customerDoc = cleanDoc(s.documentType == "FACTURA" ? "6" : s.customerDocType, doc);
    s.validationError.reset();
}

// Too long a name is cut here, as it is being typed; counterCustomer refuses one instead.
void setCustomerName(CheckoutState& s, const std::string& name) {
    s.customerName = core::utf8_prefix(name, 200);
    s.validationError.reset();
}

// Null clears the customer but not the document types. Choosing one sets customerDocType by the
// document's length and leaves documentType as the cashier has it.
void chooseCustomer(CheckoutState& s, const Json* customer) {
    if (!customer) {
        s.selectedCustomerId.reset();
        s.customerDoc.clear();
        s.customerName.clear();
        return;
    }
    s.selectedCustomerId = text_of(*customer, "id");
    s.customerName = text_of(*customer, "name");
    s.customerDoc = text_of(*customer, "documentNumber");
    s.customerDocType = s.customerDoc.size() == 11 ? "6" : "1";
}

// Builds the record and returns it without storing it. The document is optional, and its key is
// left out when empty. An 11-digit one makes the customer WHOLESALE, anything else RETAIL. Bad
// input throws a UserError before an id is made.
Json counterCustomer(const std::string& tenantId, std::string_view name, std::string_view document,
                     const std::string& now) {
    const std::string trimmed(core::trim(name));
    if (trimmed.empty()) throw UserError("Escriba el nombre del cliente.");
    if (core::utf8_length(trimmed) > 200) throw UserError("El nombre del cliente es demasiado largo.");
    const std::string doc(core::trim(document));
    if (!doc.empty() && !digits(doc, 8) && !digits(doc, 11))
        throw UserError("El documento es un DNI de 8 dígitos o un RUC de 11.");
    Json c = {{"id", core::new_uuid()}, {"tenantId", tenantId},
              {"name", trimmed},        {"customerType", doc.size() == 11 ? "WHOLESALE" : "RETAIL"},
              {"creditLimit", 0},       {"currentBalance", 0},
              {"createdAt", now},       {"updatedAt", now}};
    if (!doc.empty()) c["documentNumber"] = doc;
    return c;
}

// Checks run in order and the first to fail sets the message: money covered, change payable in
// cash, then the customer's document. None of them alters the parts, so the cashier can correct
// them and confirm again.
std::optional<CheckoutOutcome> confirmCheckout(CheckoutState& s) {
    const Cents total = amountDue(s), given = totalEntregado(s), change = changeDue(s);
    if (given < total) {
        const std::string sym = symbol(s);
        s.validationError = "Falta dinero: El total es " + sym + " " + centsToText(total) + " y has ingresado " + sym +
                            " " + centsToText(given) + ". Falta cubrir " + sym + " " +
                            centsToText(subtractCents(total, given)) + ".";
        return std::nullopt;
    }
    Cents cash = 0;
    for (const auto& p : s.payments) {
        if (p.method == "CASH") cash = sumCents({cash, p.amount});
    }
    // Change can't exceed the cash handed over. For a total of 20.00, card 15.00 and cash 10.00
    // give 5.00 back and pass; card 25.00 alone would need 5.00 from no cash and is refused.
    if (change > cash) {
        s.validationError = "El vuelto solo puede salir del efectivo";
        return std::nullopt;
    }
    // The total passed is the ticket's in soles, even when the payment is in dollars. Failing here
    // also opens the customer panel, where the missing data is typed.
    if (auto message =
            validateCustomerDocument(s.documentType, s.cartTotal, s.customerDoc, s.customerName, s.customerDocType)) {
        s.validationError = *message;
        s.isCustomerModalOpen = true;
        return std::nullopt;
    }
    CheckoutOutcome out;
    for (const auto& p : s.payments) {
        if (p.amount > 0) out.payments.push_back(p);
    }
    // Counted after the empty parts are dropped, so a cash part left at 0 beside a card payment
    // doesn't make it MIXED. With nothing above 0, as for a total of zero, the method is CASH.
    out.method = out.payments.size() > 1 ? "MIXED" : out.payments.size() == 1 ? out.payments[0].method : "CASH";
    out.totalEntregado = given;
    out.change = change;
    out.cashRounding = cashRoundingOf(s);
    out.documentType = s.documentType;
    const std::string doc = einvoice::upper_trimmed(s.customerDoc), name(core::trim(s.customerName));
    if (!doc.empty()) out.customerDoc = doc;
    if (!name.empty()) out.customerName = name;
    if (s.documentType == "BOLETA") out.customerDocType = s.customerDocType;
    out.customerId = s.selectedCustomerId;
    if (const PaymentPart* p = active(s)) out.referenceCode = p->referenceCode;
    out.currency = s.currency;
    // 1 for a sale in soles, yet the dollar figures below still use the state's own rate.
    out.exchangeRate = s.currency == "USD" ? s.exchangeRate : 1;
    // Both currencies are filled in whichever was paid: 10.00 dollars at 3.75 also give 37.50
    // soles, and 37.50 soles also give 10.00 dollars.
    const DecimalArg rate(s.exchangeRate);
    if (s.currency == "USD") {
        out.amountPaidUSD = centsToSoles(given);
        out.amountPaidPEN = centsToSoles(centsTimesQuantity(given, rate));
        out.changeUSD = centsToSoles(change);
        out.changePEN = centsToSoles(centsTimesQuantity(change, rate));
    } else {
        out.amountPaidPEN = centsToSoles(given);
        out.amountPaidUSD = centsToSoles(centsDividedBy(given, rate));
        out.changePEN = centsToSoles(change);
        out.changeUSD = centsToSoles(centsDividedBy(change, rate));
    }
    return out;
}

// Changes nothing in the state, so it can be called after each key. Totals come through the same
// functions confirmCheckout uses, so "complete" agrees with its first check, though change or the
// document may still stop the sale.
Json checkoutView(const CheckoutState& s, std::string_view igvRate) {
    const bool usd = s.currency == "USD";
    const std::string sym = symbol(s);
    const Cents total = amountDue(s);
    const Cents rounding = cashRoundingOf(s);
    Json parts = Json::array();
    for (const auto& p : s.payments) {
        parts.push_back({{"id", p.id},
                         {"method", p.method},
                         {"label", methodLabel(p.method, usd)},
                         {"amountText", formatSoles(p.amount, sym)},
                         {"active", p.id == s.activePaymentId},
                         {"autoFilled", s.autoFilledId == p.id}});
    }
    Json methods = Json::array();
    for (const char* m : {"CASH", "YAPE", "CARD"}) {
        const std::string method = m;
        const char* label = method == "CASH"   ? (usd ? "Efectivo (Dólares USD)" : "Efectivo (Soles)")
                            : method == "YAPE" ? (usd ? "Transferencia / Zelle" : "Yape / Plin")
                                               : (usd ? "Tarjeta (POS USD)" : "Tarjeta (POS)");
        methods.push_back({{"method", method}, {"label", label}});
    }
    Json types = Json::array();
    for (const auto& t : s.offeredTypes) {
        types.push_back({{"type", t},
                         {"label", t == "BOLETA"    ? "Boleta"
                                   : t == "FACTURA" ? "Factura (RUC)"
                                                    : "Nota de venta"}});
    }
    const bool factura = s.documentType == "FACTURA";
    Json view = {
        {"currency", s.currency},
        {"symbol", sym},
        {"dualCurrency", s.dualCurrency},
        {"totalText", formatSoles(total, sym)},
        {"roundingText", rounding > 0 ? Json("Redondeo: -" + formatSoles(rounding, sym) + " (total " +
                                             formatSoles(s.cartTotal, sym) + ")")
                                      : Json(nullptr)},
        {"givenText", formatSoles(totalEntregado(s), sym)},
        {"pendingText", formatSoles(pendientePorPagar(s), sym)},
        {"changeText", formatSoles(changeDue(s), sym)},
        {"hasChange", changeDue(s) > 0},
        {"complete", totalEntregado(s) >= total},
        {"baseLabel", "Op. Gravada"},
        // The document's figures, in soles whatever the currency paid in.
        {"baseText", formatSoles(s.saleBase, "S/")},
        {"igvLabel", "IGV (" + std::string(igvRate) + "%)"},
        {"igvText", formatSoles(s.saleIgv, "S/")},
        {"parts", parts},
        {"methods", methods},
        {"buffer", s.numpadBuffer},
        {"documentType", s.documentType},
        {"documentLabel", s.documentType == "BOLETA"    ? "Boleta"
                          : s.documentType == "FACTURA" ? "Factura (RUC)"
                                                        : "Nota de venta"},
        {"documentTypes", types},
        {"documentLocked", s.offeredTypes.size() < 2},
        {"customer",
         {{"id", s.selectedCustomerId ? Json(*s.selectedCustomerId) : Json(nullptr)},
          {"doc", s.customerDoc},
          {"docType", factura ? "6" : s.customerDocType},
          {"docTypeLocked", factura},
          {"name", s.customerName},
          {"docLabel", factura ? "RUC (11 dígitos):" : "Documento:"},
          {"nameLabel", factura ? "Razón Social:" : "Nombre:"}}},
        {"customerPanelOpen", s.isCustomerModalOpen},
        {"error", s.validationError ? Json(*s.validationError) : Json(nullptr)},
    };
    // With fewer than two types cycleDocumentType has nowhere to go, so the hint says why the
    // choice is locked.
    if (s.offeredTypes.size() < 2) {
        view["documentHint"] = "Boleta y factura se habilitan al configurar la facturación electrónica SUNAT";
    }
    if (s.dualCurrency) {
        const DecimalArg rate(s.exchangeRate);
        // The ticket's total in the other currency, before cash rounding. When paying in dollars
        // that is cartTotal as it stands, already in soles; converting the dollar total back could
        // differ by some cents.
        const Cents other = usd ? s.cartTotal : centsDividedBy(s.cartTotal, rate);
        view["equivalentText"] = "Equivalente: " + formatSoles(other, usd ? "S/" : "$");
        view["rateText"] = "TC: S/ " + toFixedText(s.exchangeRate, 2);
    }
    return view;
}

}  // namespace tiquel::pos
