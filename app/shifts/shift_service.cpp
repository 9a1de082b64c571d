/*
 * Opens and closes cash drawer shifts and works out what each drawer should hold. An opening
 * compares its float with what the cashier's last closing left, and a difference needs a reason
 * and, depending on the caller and the store, a consent. A closing adds up the shift again from
 * its sales, corrections and movements inside the transaction that closes it, then stores the
 * counted amounts with their differences. Sums are done in cents, while the JSON records hold
 * soles or dollars, so values are converted at the edges. Input a user can put right is refused
 * with a UserError.
 */
#include "shifts/shift_service.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "shifts/active_shift.hpp"
#include "shifts/shift_totals.hpp"
#include "store/database.hpp"

namespace tiquel::shifts {

using namespace money;

namespace {

using core::member;
using core::number_of;
using core::text_of;
using money::safeCents;

// The key is the field of the typed count, the value is in cents of its own currency, and the kind
// decides whether the piece is looked up under "coins" or "bills".
struct Denomination {
    const char* key;
    const char* label;
    Cents value;
    const char* kind;
};
// The order here is the order denominationTable hands out. The keys are also those of stored
// counts: after a rename, a count kept under the old key would read as 0 for that piece.
constexpr Denomination kDenominations[] = {
    {"c10", "S/ 0.10", 10, "COIN"},       {"c20", "S/ 0.20", 20, "COIN"},      {"c50", "S/ 0.50", 50, "COIN"},
    {"s1", "S/ 1.00", 100, "COIN"},       {"s2", "S/ 2.00", 200, "COIN"},      {"s5", "S/ 5.00", 500, "COIN"},
    {"b10", "S/ 10.00", 1000, "BILL"},    {"b20", "S/ 20.00", 2000, "BILL"},   {"b50", "S/ 50.00", 5000, "BILL"},
    {"b100", "S/ 100.00", 10000, "BILL"}, {"b200", "S/ 200.00", 20000, "BILL"}};

// Dollars are counted by piece at closing but kept only as their total.
constexpr Denomination kDollarDenominations[] = {
    {"uc1", "$ 0.01", 1, "COIN"},        {"uc5", "$ 0.05", 5, "COIN"},      {"uc10", "$ 0.10", 10, "COIN"},
    {"uc25", "$ 0.25", 25, "COIN"},      {"uc50", "$ 0.50", 50, "COIN"},    {"us1", "$ 1.00", 100, "COIN"},
    {"ub1", "$ 1.00", 100, "BILL"},      {"ub2", "$ 2.00", 200, "BILL"},    {"ub5", "$ 5.00", 500, "BILL"},
    {"ub10", "$ 10.00", 1000, "BILL"},   {"ub20", "$ 20.00", 2000, "BILL"}, {"ub50", "$ 50.00", 5000, "BILL"},
    {"ub100", "$ 100.00", 10000, "BILL"}};

// Counts far above any drawer are typing slips; they would also overflow the sums.
constexpr double kMaxPieces = 1'000'000;

// A count of pieces: a whole number from 0 (an empty field counts 0). Anything else is a slip
// that would change the close, so it is refused rather than read as 0 or rounded.
double pieces(const Json& group, const Denomination& d) {
    const Json* v = member(group, d.key);
    // Throws, so the code after a call to it does not run with a bad count.
    const auto refuse = [&] {
        throw UserError(std::string("La cantidad de ") + (std::string_view(d.kind) == "COIN" ? "monedas" : "billetes") +
                        " de " + d.label + " debe ser un numero entero desde 0 hasta 1000000.");
    };
    if (!v || v->is_null()) return 0;
    double n = 0;
    if (v->is_number_integer() || v->is_number_unsigned()) {
        n = v->get<double>();
    } else if (v->is_number_float()) {
        n = v->get<double>();
        // A float is accepted when it is whole: 3.0 counts three pieces, 2.5 is refused.
        if (!std::isfinite(n) || n != std::floor(n)) refuse();
    } else if (v->is_string()) {
        const std::string_view t = core::trim(v->get_ref<const std::string&>());
        if (t.empty()) return 0;
        // Seven characters are enough for 1000000 and keep the text short before it is converted.
        // Signs, points and exponents are refused, so "-1", "1.5" and "1e3" do not pass.
        if (t.size() > 7 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) refuse();
        n = std::stod(std::string(t));
    } else {
        refuse();
    }
    // The range is tested once for all the forms above: a JSON -1 and the text "9999999" both get
    // this far and stop here.
    if (n < 0 || n > kMaxPieces) refuse();
    return n;
}

// An amount typed by a person: a number of soles with at most two decimals, not negative.
Cents typedAmount(double value, const char* what) {
    // Turning the value to cents and back must give the same number, which is how a third decimal
    // is caught: 12.34 returns as 12.34, but 12.345 cannot. The range is tested first, so the
    // conversion sees only finite, bounded values.
    if (!std::isfinite(value) || value < 0 || value > 1e11 || money::centsToSoles(safeCents(value)) != value) {
        throw UserError(std::string(what) + " no es un monto valido: " + money::numberText(value));
    }
    return safeCents(value);
}

double soles(Cents c) { return money::centsToSoles(c); }

}  // namespace

bool isAdmin(const Json& user) {
    const std::string role = text_of(user, "role");
    return role == "ADMIN" || role == "SUPERADMIN";
}

// The result holds every key of the table, 0 where nothing was typed, and drops unknown ones. The
// total is worked out from the pieces and a typed one is ignored: three "b20" and four "c50" make
// 6000 + 200 cents, so totalCash is 62.
Json normaliseDenominations(const Json& typed) {
    Json coins = Json::object(), bills = Json::object();
    Cents total = 0;
    for (const auto& d : kDenominations) {
        const bool coin = std::string_view(d.kind) == "COIN";
        const Json* group = member(typed, coin ? "coins" : "bills");
        const double n = group ? pieces(*group, d) : 0;
        (coin ? coins : bills)[d.key] = static_cast<std::int64_t>(n);
        // One row can reach 1,000,000 x 20,000 = 20,000,000,000 cents, more than 32 bits hold, so
        // the count is widened before it is multiplied.
        total = money::sumCents({total, money::checkedSmall(static_cast<std::int64_t>(n) * d.value)});
    }
    return {{"coins", coins}, {"bills", bills}, {"totalCash", soles(total)}};
}

// Normalising a count twice changes nothing, so callers may pass either the typed count or one
// that is already normalised. A bad count throws, as it does there.
Cents denominationsTotal(const Json& denominations) {
    return safeCents(number_of(normaliseDenominations(denominations), "totalCash"));
}

// Gives cents of a dollar: two "ub20" and one "uc25" make 4025. The one dollar coin and bill have
// their own keys, so both can be counted together.
Cents dollarCountTotal(const Json& count) {
    Cents total = 0;
    for (const auto& d : kDollarDenominations) {
        const Json* group = member(count, std::string_view(d.kind) == "COIN" ? "coins" : "bills");
        const double n = group ? pieces(*group, d) : 0;
        total = money::sumCents({total, money::checkedSmall(static_cast<std::int64_t>(n) * d.value)});
    }
    return total;
}

// The values go out in dollars: the soles helper only divides the cents by 100, whatever the
// currency.
Json dollarDenominationTable() {
    Json out = Json::array();
    for (const auto& d : kDollarDenominations)
        out.push_back({{"key", d.key}, {"label", d.label}, {"value", soles(d.value)}, {"kind", d.kind}});
    return out;
}

Json denominationTable() {
    Json out = Json::array();
    for (const auto& d : kDenominations) {
        out.push_back({{"key", d.key}, {"label", d.label}, {"value", soles(d.value)}, {"kind", d.kind}});
    }
    return out;
}

// These codes are also the ones check_mismatch_reason accepts, so a reason added or removed here
// changes what an opening may give.
Json openingReasons() {
    return Json::array({{{"code", "INGRESO_DUENO"}, {"label", "El dueño o administrador trajo dinero o sencillo"}},
                        {{"code", "RETIRO_DUENO"}, {"label", "El dueño o administrador retiró dinero"}},
                        {{"code", "ERROR_CONTEO_ANTERIOR"}, {"label", "Error en el conteo del cierre anterior"}},
                        {{"code", "OTRO"}, {"label", "Otro motivo"}}});
}

// The tone and the word carry the sign, so a shortage is negated before printing: -150 reads
// "Falta" with 1.50, not with a minus.
Json differenceText(Cents amount, const std::string& symbol) {
    if (amount == 0) return {{"tone", "ok"}, {"text", "Cuadrado"}};
    if (amount > 0) return {{"tone", "over"}, {"text", "Sobra " + money::formatSoles(amount, symbol)}};
    return {{"tone", "short"}, {"text", "Falta " + money::formatSoles(money::negateCents(amount), symbol)}};
}

// Finds what this cashier's drawer should hold at the next opening: the count of their latest
// closed shift in this store, corrected by the movements made since. Empty when there is no such
// shift, and then openShift has nothing to compare the float with.
std::optional<OpeningReference> getOpeningReference(store::Transaction& tx, const std::string& tenantId,
                                                    const std::string& cashierId) {
    std::optional<Json> last;
    for (const auto& s : tx.find("cashShifts", store::Query::where("cashierId").equals(cashierId))) {
        // A closed shift without a numeric count or a closing time cannot serve as a reference and
        // is passed over, so an older one may be used.
        const Json* actual = member(s, "actualCash");
        if (text_of(s, "tenantId") != tenantId || text_of(s, "status") != "CLOSED" || !actual || !actual->is_number() ||
            text_of(s, "closedAt").empty()) {
            continue;
        }
        // The times are ISO texts, which sort as text in time order. On a tie the shift found
        // first stays.
        if (!last || text_of(s, "closedAt") > text_of(*last, "closedAt")) last = s;
    }
    if (!last) return std::nullopt;
    OpeningReference r;
    r.shiftId = text_of(*last, "id");
    r.closingCash = safeCents(number_of(*last, "actualCash"));
    r.countedCashUSD = safeCents(number_of(*last, "actualCashUSD"));
    r.cashierName = text_of(*last, "cashierName");
    r.closedAt = text_of(*last, "closedAt");
    Cents counted = r.closingCash;
    bool moved = false;
    // Movements under "GENERAL" belong to no shift, so the last closing does not include them. A
    // closing count of 200.00, then 50.00 in and 30.00 out, gives 220.00. A type other than "IN"
    // is subtracted.
    for (const auto& m : tx.find("cashMovements", store::Query::where("shiftId").equals("GENERAL"))) {
        if (text_of(m, "tenantId") != tenantId || text_of(m, "cashierId") != cashierId ||
            !(text_of(m, "createdAt") > r.closedAt)) {
            continue;
        }
        // Set even when the movements cancel out: the total may be the same, but the pieces
        // counted at closing may no longer be the ones in the drawer, so that count is not
        // offered.
        moved = true;
        const Cents amount = safeCents(number_of(m, "amount"));
        counted =
            text_of(m, "type") == "IN" ? money::sumCents({counted, amount}) : money::subtractCents(counted, amount);
    }
    r.countedCash = counted;
    const Json* count = member(*last, "denominations");
    r.denominations = !moved && count && count->is_object() ? *count : Json(nullptr);
    return r;
}

// Only builds the record; openShift completes it and stores it. Expected cash starts equal to the
// float because nothing has been sold or moved yet.
Json newOpenShift(const std::string& tenantId, const Json& cashier, Cents initialCash, const std::string& terminalName,
                  const std::optional<std::string>& terminalId) {
    Json shift = {{"id", core::new_uuid()},
                  {"tenantId", tenantId},
                  {"terminalName", terminalName.empty() ? "Caja Mostrador" : terminalName},
                  {"cashierId", text_of(cashier, "id")},
                  {"cashierName", text_of(cashier, "name")},
                  {"openedAt", core::now_iso()},
                  {"closedAt", nullptr},
                  {"initialCash", soles(initialCash)},
                  {"initialCashUSD", 0},
                  {"cashSales", 0},
                  {"cashSalesUSD", 0},
                  {"cashWithdrawals", 0},
                  {"cashWithdrawalsUSD", 0},
                  {"cashDeposits", 0},
                  {"cashDepositsUSD", 0},
                  {"yapeSales", 0},
                  {"cardSales", 0},
                  {"totalSales", 0},
                  {"salesCount", 0},
                  {"expectedCash", soles(initialCash)},
                  {"expectedCashUSD", 0}};
    // The key is left out when the terminal is unknown, and openShift relies on that to recognise
    // such shifts by their empty terminalId.
    if (terminalId) shift["terminalId"] = *terminalId;
    // Null means not counted yet, which must stay distinct from 0: a difference of 0 says that the
    // drawer matched.
    for (const char* f : {"actualCash", "actualCashUSD", "difference", "differenceUSD", "actualYape", "yapeDifference",
                          "actualCard", "cardDifference", "denominations"}) {
        shift[f] = nullptr;
    }
    shift["openingDenominations"] = nullptr;
    shift["status"] = "OPEN";
    shift["previousShiftId"] = nullptr;
    shift["openingExpectedCash"] = nullptr;
    shift["openingDifference"] = nullptr;
    return shift;
}

namespace {

// A float that differs from the last closing count must say why.
void check_mismatch_reason(const std::string& reason, const std::string& notes) {
    // The notes are decoded before measuring, so the minimum is three characters and not three
    // bytes; an accented letter takes two bytes in UTF-8.
    const auto codes = openingReasons();
    const bool known = std::any_of(codes.begin(), codes.end(), [&](const Json& c) { return c["code"] == reason; });
    if (!known || core::utf8_decode(notes).size() < 3)
        throw UserError("El fondo inicial no coincide con el cierre anterior. Indica el motivo y una nota.");
}

}  // namespace

// Works in two stages: a read finds out whether the float differs and obtains the consent, then
// the write compares again and stores the shift. The refusals before the first stage need no
// database.
Json openShift(store::Database& db, const OpenShiftInput& in, approvals::Approvals* approvals) {
    if (in.tenantId.empty()) {
        throw UserError("Violacion de seguridad multi-tenant: no hay una tienda activa para esta operacion");
    }
    if (!in.user.is_object() || text_of(in.user, "id").empty()) throw UserError("Inicie sesion para abrir la caja");
    if (text_of(in.user, "role") == "WAITER") {
        throw UserError("Este equipo no está aprobado como caja. Cobre en una caja aprobada de la tienda.");
    }
    // A count by piece wins over the typed amount, which is read only when no count was given.
    const bool counted = in.denominations.is_object();
    const Json count = counted ? normaliseDenominations(in.denominations) : Json(nullptr);
    const Cents initial = counted ? denominationsTotal(count) : typedAmount(in.initialCash, "El fondo inicial");
    const std::string reason(core::trim(in.reason)), notes(core::trim(in.notes));
    const approvals::Actor actor{in.tenantId, text_of(in.user, "id"), text_of(in.user, "name"),
                                 text_of(in.user, "role")};

    // The consent is asked before the opening's transaction: a code's tries and the lockout are
    // written on their own.
    std::optional<approvals::Authorizer> consent;
    // Tells the write below that the consent was asked for, as against a difference that appeared
    // only after the first read.
    bool asked = false;
    if (approvals) {
        const auto reference = db.read({"cashShifts", "cashMovements"}, [&](store::Transaction& tx) {
            return getOpeningReference(tx, in.tenantId, actor.id);
        });
        // A first opening has no reference and passes without consent. With 200.00 left by the
        // last closing, a float of 180.00 or of 220.00 needs it.
        if (reference && initial != reference->countedCash) {
            // Comes before the consent, so an opening without a valid reason stops before a code
            // is tried.
            check_mismatch_reason(reason, notes);
            consent = approvals->authorize(in.tenantId, approvals::Action::OpeningMismatch, actor, in.authorization,
                                           {{"initialCash", soles(initial)}});
            asked = true;
        }
    }

    return db.write({"cashShifts", "cashMovements", "tenants", "approvalRequests"}, [&](store::Transaction& tx) {
        Json shift = newOpenShift(in.tenantId, in.user, initial, in.terminalName, in.terminalId);
        shift["openingDenominations"] = count;

        // Read again because a closing or a general movement may have been written since the first
        // read; the stored figures must come from this transaction.
        const auto reference = getOpeningReference(tx, in.tenantId, text_of(in.user, "id"));
        if (reference) {
            shift["previousShiftId"] = reference->shiftId;
            shift["openingExpectedCash"] = soles(reference->countedCash);
            // No dollars are counted at opening: those of the last closing are carried over as the
            // float and as the expected amount.
            shift["initialCashUSD"] = soles(reference->countedCashUSD);
            shift["expectedCashUSD"] = soles(reference->countedCashUSD);
            const Cents difference = money::subtractCents(initial, reference->countedCash);
            // Counted less expected, so a float of 180.00 against 200.00 is stored as -20.
            shift["openingDifference"] = soles(difference);
            if (difference != 0) {
                check_mismatch_reason(reason, notes);
                std::optional<std::string> authorizer;
                if (consent) authorizer = consent->name;
                // With the approvals service the consent must have been asked for above. Without
                // it, an administrator authorizes their own opening, and for anyone else the
                // store's settings decide.
                if (approvals) {
                    // The float matched at the first read but no longer does, so no consent covers
                    // it; the user has to try again.
                    if (!asked) throw UserError(approvals::kNeedsConsent);
                    // Receives this transaction, so that the consent is marked as used together
                    // with the shift it opened.
                    approvals->mark_applied(tx, in.authorization);
                } else if (isAdmin(in.user)) {
                    authorizer = text_of(in.user, "name");
                } else {
                    // A store that is not found is judged as one with empty settings. When no
                    // approval is needed the shift opens with openingAuthorizedBy null.
                    const auto tenant = tx.get("tenants", in.tenantId);
                    if (approvals::needs_approval(tenant.value_or(Json::object()), approvals::Action::OpeningMismatch,
                                                  actor.role))
                        throw UserError(approvals::kNeedsConsent);
                }
                shift["openingDifferenceReason"] = reason;
                shift["openingDifferenceNotes"] = notes;
                shift["openingAuthorizedBy"] = authorizer ? Json(*authorizer) : Json(nullptr);
            }
        }
        // Keeps one open shift per till in the store. The query finds open shifts by status alone,
        // hence the test of the tenant inside the loop.
        for (const auto& open : tx.find("cashShifts", store::Query::where("status").equals("OPEN"))) {
            if (text_of(open, "tenantId") != in.tenantId) continue;
            // Without a known terminal, the cashier's own open shift is the one that would clash.
            const bool sameTill = in.terminalId ? text_of(open, "terminalId") == *in.terminalId
                                                : text_of(open, "terminalId").empty() &&
                                                      text_of(open, "cashierId") == text_of(in.user, "id");
            if (sameTill) throw UserError("Esta caja ya tiene un turno abierto. Cierralo antes de abrir otro.");
        }
        tx.put("cashShifts", shift);
        return shift;
    });
}

namespace {

// A sign of -1 takes the split out again. Both directions share this code so that they cover the
// same six channels.
void addSplit(ShiftTotals& t, const PaymentSplit& split, int sign) {
    const auto add = [sign](Cents& total, Cents amount) {
        total = money::sumCents({total, sign < 0 ? money::negateCents(amount) : amount});
    };
    add(t.cashSales, split.cash);
    add(t.yapeSales, split.yape);
    add(t.cardSales, split.card);
    add(t.transferSales, split.transfer);
    add(t.creditSales, split.credit);
    add(t.cashSalesUSD, split.cashUSD);
}

// The sale as it stood before a payment change, from what the change record kept of it.
Json saleBefore(const Json& sale, const Json& change) {
    // Works on a copy, and only the payment fields go back; amounts such as totalAmount stay as
    // the sale has them. Without a recorded list of payments the method alone describes the
    // payment.
    Json before = sale;
    before["paymentMethod"] = text_of(change, "previousMethod");
    const Json* payments = core::member(change, "previousPayments");
    before["payments"] = payments && payments->is_array() ? *payments : Json::array();
    before["changePEN"] = number_of(change, "previousChangePEN");
    before["changeUSD"] = number_of(change, "previousChangeUSD");
    return before;
}

// What a payment change moved: the split after it less the split before it, signed.
void addMove(ShiftTotals& t, const Json& sale, const Json& change, int sign) {
    // For a sale of 50.00 changed from cash to Yape, +1 adds 50.00 to Yape and takes it from cash,
    // and -1 does the reverse. The new payment is split with no change given back; the old one
    // uses its stored change.
    const Json before = saleBefore(sale, change);
    addSplit(t, salePaymentSplit(withSinglePayment(before, text_of(change, "newMethod"), ""), 0), sign);
    addSplit(t, salePaymentSplit(before, storedChange(before)), -sign);
}

// An empty adjustedShiftId means that no other shift took the correction, so it stays with the
// sale's own shift.
bool adjustedElsewhere(const Json& correction, const std::string& shiftId) {
    const std::string adjusted = text_of(correction, "adjustedShiftId");
    return !adjusted.empty() && adjusted != shiftId;
}

}  // namespace

// A correction made in another till's shift counts where its money moved: the refund of a
// sale of another shift, or its payment moved, in the shift that paid or moved it; the sale's
// own shift keeps what it took in.
ShiftTotals getShiftTotals(store::Transaction& tx, const Json& shift) {
    // The first two passes must finish before the sales are walked, since each sale is looked up
    // in what they collected. Later passes add what this shift did to sales of others, and its
    // cash movements.
    ShiftTotals t;
    const std::string id = text_of(shift, "id"), tenantId = text_of(shift, "tenantId");
    std::set<std::string> refundedElsewhere;
    tx.each("saleCancellations", store::Query::where("shiftId").equals(id), [&](Json&& c) {
        if (text_of(c, "tenantId") == tenantId && adjustedElsewhere(c, id))
            refundedElsewhere.insert(text_of(c, "saleId"));
        return true;
    });
    // Keeps a list for each sale, because its payment may have been changed more than once.
    std::map<std::string, std::vector<Json>> movedElsewhere;
    tx.each("paymentMethodChanges", store::Query::where("shiftId").equals(id), [&](Json&& c) {
        if (text_of(c, "tenantId") == tenantId && adjustedElsewhere(c, id))
            movedElsewhere[text_of(c, "saleId")].push_back(std::move(c));
        return true;
    });
    tx.each("sales", store::Query::where("shiftId").equals(id), [&](Json&& sale) {
        if (text_of(sale, "tenantId") != tenantId) return true;
        // Done before the test for cancelled sales on purpose. If another shift moved a 50.00 cash
        // sale to Yape and it was then cancelled here, this leaves +50.00 in cash and -50.00 in
        // Yape: the cash came in here and the refund went out by Yape.
        if (const auto moved = movedElsewhere.find(text_of(sale, "id")); moved != movedElsewhere.end())
            for (const auto& change : moved->second) addMove(t, sale, change, -1);
        // A sale refunded in its own shift nets to nothing and is skipped. One refunded by another
        // shift still counts here, because this drawer did take the money.
        if (text_of(sale, "status") == "CANCELLED" && !refundedElsewhere.count(text_of(sale, "id"))) return true;
        addSplit(t, salePaymentSplit(sale, storedChange(sale)), +1);
        t.totalSales = money::sumCents({t.totalSales, safeCents(number_of(sale, "totalAmount"))});
        t.cashRounding = money::sumCents({t.cashRounding, safeCents(number_of(sale, "cashRounding"))});
        ++t.salesCount;
        return true;
    });
    // Corrections this shift made to sales of other shifts.
    tx.each("saleCancellations", store::Query::where("adjustedShiftId").equals(id), [&](Json&& c) {
        // Corrections to this shift's own sales were settled in the sales pass; without this test
        // they would count twice.
        if (text_of(c, "tenantId") != tenantId || text_of(c, "shiftId") == id) return true;
        const auto sale = tx.get("sales", text_of(c, "saleId"));
        if (!sale) return true;
        // The totals can fall below zero: a shift with no sales that refunds one of 30.00 from
        // another shift ends with totalSales at -30 and salesCount at 0.
        addSplit(t, salePaymentSplit(*sale, storedChange(*sale)), -1);
        t.totalSales = money::subtractCents(t.totalSales, safeCents(number_of(*sale, "totalAmount")));
        return true;  // the count is of this shift's own sales
    });
    tx.each("paymentMethodChanges", store::Query::where("adjustedShiftId").equals(id), [&](Json&& c) {
        if (text_of(c, "tenantId") != tenantId || text_of(c, "shiftId") == id) return true;
        // Only the channels change; totalSales stays, since a new payment method does not alter
        // what was sold.
        if (const auto sale = tx.get("sales", text_of(c, "saleId"))) addMove(t, *sale, c, +1);
        return true;
    });
    tx.each("cashMovements", store::Query::where("shiftId").equals(id), [&](Json&& m) {
        if (text_of(m, "tenantId") != tenantId) return true;
        const Cents amount = safeCents(number_of(m, "amount"));
        if (text_of(m, "type") == "IN") t.cashDeposits = money::sumCents({t.cashDeposits, amount});
        if (text_of(m, "type") == "OUT") t.cashWithdrawals = money::sumCents({t.cashWithdrawals, amount});
        return true;
    });
    // Only cash belongs in the drawer: a float of 100.00, cash sales of 250.00, 20.00 in and 50.00
    // out leave 320.00, whatever Yape and cards took.
    t.expectedCash = money::subtractCents(
        money::sumCents({safeCents(number_of(shift, "initialCash")), t.cashSales, t.cashDeposits}), t.cashWithdrawals);
    // Dollar deposits and withdrawals come from the shift record itself, as the movements walked
    // above are added to the soles totals only.
    t.expectedCashUSD =
        money::subtractCents(money::sumCents({safeCents(number_of(shift, "initialCashUSD")), t.cashSalesUSD,
                                              safeCents(number_of(shift, "cashDepositsUSD"))}),
                             safeCents(number_of(shift, "cashWithdrawalsUSD")));
    return t;
}

// closeShift merges this object into the shift, so these keys are field names of the stored
// record, and a key added here is also stored at each closing.
Json totalsJson(const ShiftTotals& t) {
    return {{"cashSales", soles(t.cashSales)},
            {"yapeSales", soles(t.yapeSales)},
            {"cardSales", soles(t.cardSales)},
            {"transferSales", soles(t.transferSales)},
            {"creditSales", soles(t.creditSales)},
            {"totalSales", soles(t.totalSales)},
            {"salesCount", t.salesCount},
            {"cashSalesUSD", soles(t.cashSalesUSD)},
            {"cashDeposits", soles(t.cashDeposits)},
            {"cashWithdrawals", soles(t.cashWithdrawals)},
            {"expectedCash", soles(t.expectedCash)},
            {"expectedCashUSD", soles(t.expectedCashUSD)},
            {"cashRounding", soles(t.cashRounding)}};
}

Json setCashRounding(store::Database& db, const std::string& tenantId, const Json& user, bool on) {
    if (!isAdmin(user)) throw UserError("Solo un administrador puede cambiar el redondeo de efectivo.");
    return db.write({"tenants"}, [&](store::Transaction& tx) {
        // The record is read and put back whole, so the store's other fields survive the change.
        auto tenant = tx.get("tenants", tenantId);
        if (!tenant) throw UserError("No se encontró la tienda.");
        (*tenant)["cashRoundingInFavour"] = on;
        (*tenant)["updatedAt"] = core::now_iso();
        tx.put("tenants", *tenant);
        return *tenant;
    });
}

// The typed amounts are checked before the transaction starts. The totals, the differences and the
// new status are then written together, so the stored figures match the sales they were taken
// from.
Json closeShift(store::Database& db, const CloseShiftInput& in) {
    const bool counted = in.denominations.is_object();
    const Json count = counted ? normaliseDenominations(in.denominations) : Json(nullptr);
    const Cents actualCash = counted ? denominationsTotal(count) : typedAmount(in.actualCash, "El efectivo contado");
    const Cents actualYape = typedAmount(in.actualYape, "El total de Yape / Plin");
    const Cents actualCard = typedAmount(in.actualCard, "El total de tarjetas");
    // Stays empty when no dollars were declared, which stores null for the amount and its
    // difference; 0 would claim an empty count.
    std::optional<Cents> actualUSD;
    if (in.actualCashUSD) actualUSD = typedAmount(*in.actualCashUSD, "El efectivo en dolares");

    return db.write(
        {"cashShifts", "sales", "cashMovements", "saleCancellations", "paymentMethodChanges"},
        [&](store::Transaction& tx) {
            auto shift = tx.get("cashShifts", in.shiftId);
            // An unknown shift and one of another store get the same answer, and an empty tenantId
            // is refused even if the shift's own is empty too.
            if (!shift || in.tenantId.empty() || text_of(*shift, "tenantId") != in.tenantId) {
                throw UserError("Violacion de seguridad multi-tenant: el turno pertenece a otra tienda o no existe");
            }
            // Closing twice would overwrite the first count and its closing time.
            if (text_of(*shift, "status") != "OPEN") throw UserError(kShiftNoLongerOpen);
            if (text_of(*shift, "cashierId") != text_of(in.user, "id") && !isAdmin(in.user)) {
                throw UserError("Solo el cajero del turno o un administrador puede cerrar esta caja.");
            }
            const ShiftTotals t = getShiftTotals(tx, *shift);
            Json& s = *shift;
            s["initialCash"] = number_of(s, "initialCash");
            s["initialCashUSD"] = number_of(s, "initialCashUSD");
            // Replaces the sums held by the open shift with the ones just worked out; the older
            // sales figures play no part in the result.
            s.update(totalsJson(t));
            s["cashDepositsUSD"] = number_of(s, "cashDepositsUSD");
            s["cashWithdrawalsUSD"] = number_of(s, "cashWithdrawalsUSD");
            s["closedAt"] = core::now_iso();
            s["actualCash"] = soles(actualCash);
            s["actualCashUSD"] = actualUSD ? Json(soles(*actualUSD)) : Json(nullptr);
            // Counted less expected: 315.00 in the drawer against 320.00 is stored as -5, a
            // shortage.
            s["difference"] = soles(money::subtractCents(actualCash, t.expectedCash));
            s["differenceUSD"] =
                actualUSD ? Json(soles(money::subtractCents(*actualUSD, t.expectedCashUSD))) : Json(nullptr);
            s["actualYape"] = soles(actualYape);
            // Digital channels have no float or movements, so the declared amount is compared with
            // the sales alone.
            s["yapeDifference"] = soles(money::subtractCents(actualYape, t.yapeSales));
            s["actualCard"] = soles(actualCard);
            s["cardDifference"] = soles(money::subtractCents(actualCard, t.cardSales));
            // Null when the cash was typed as one amount; the next opening then gets the total
            // from getOpeningReference but no pieces.
            s["denominations"] = count;
            s["status"] = "CLOSED";
            const std::string notes = in.notes ? std::string(core::trim(*in.notes)) : std::string();
            s["notes"] = notes.empty() ? Json(nullptr) : Json(notes);
            tx.put("cashShifts", s);
            return s;
        });
}

}  // namespace tiquel::shifts

namespace tiquel::shifts {

// The day starts at midnight in Lima, found by shifting to local time, cutting to the day and
// shifting back. At 03:00 UTC on the 14th it is 22:00 on the 13th there, so the day began at 05:00
// UTC on the 13th.
StoreToday storeToday(store::Transaction& tx, const std::string& tenantId, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Lima keeps UTC-5 all year.
    const auto midnight = floor<days>(now - hours(5)) + hours(5);
    StoreToday today;
    tx.each("sales",
            store::Query::where("tenantId+createdAt")
                .between(Json::array({tenantId, core::iso_utc(midnight)}), Json::array({tenantId, "\uffff"})),
            [&](Json&& sale) {
                // Only completed sales count here, by the time they were made and whichever shift
                // made them.
                if (sale.value("status", "") != "COMPLETED") return true;
                const auto total = sale.find("totalAmount");
                ++today.salesCount;
                // A sale without a numeric total is still counted, but adds 0 to the sum.
                today.salesTotal = money::sumCents({today.salesTotal, total != sale.end() && total->is_number()
                                                                          ? money::safeCents(total->get<double>())
                                                                          : 0});
                return true;
            });
    // Shifts opened on earlier days are included as long as they are still open.
    today.openShifts = tx.find("cashShifts", store::Query::where("status").equals("OPEN"));
    std::erase_if(today.openShifts, [&](const Json& s) { return s.value("tenantId", "") != tenantId; });
    std::sort(today.openShifts.begin(), today.openShifts.end(),
              [](const Json& a, const Json& b) { return a.value("openedAt", "") < b.value("openedAt", ""); });
    return today;
}

}  // namespace tiquel::shifts

namespace tiquel::shifts {

// Returns empty for input it cannot read, where typedAmount throws, so the caller decides what to
// do with it.
std::optional<Cents> declaredAmount(const Json& value) {
    if (value.is_number()) {
        const double v = value.get<double>();
        if (!std::isfinite(v) || v < 0 || v > 1e9) return std::nullopt;
        return safeCents(v);
    }
    if (!value.is_string()) return std::nullopt;
    const std::string_view text = core::trim(value.get_ref<const std::string&>());
    // The first point or comma is the decimal mark, and thousands marks are not understood:
    // "1,234.50" leaves "234.50" as decimals and is refused.
    const auto point = text.find_first_of(".,");
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Nine whole digits keep the result below 100,000,000,000 cents. ".5", "5." and an empty text
    // are refused too.
    if (whole.empty() || whole.size() > 9 || decimals.size() > 2 || !digits(whole) || !digits(decimals) ||
        (point != std::string_view::npos && decimals.empty()))
        return std::nullopt;
    Cents cents = 0;
    for (char c : whole) cents = cents * 10 + (c - '0');
    cents *= 100;
    // A single decimal stands for tenths: "12,5" gives 1200 + 50 = 1250 and "12.05" gives 1205.
    // Working on the digits avoids the rounding of a floating-point number.
    if (!decimals.empty()) cents += (decimals[0] - '0') * 10 + (decimals.size() > 1 ? decimals[1] - '0' : 0);
    return cents;
}

}  // namespace tiquel::shifts
