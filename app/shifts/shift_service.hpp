#pragma once
// Opening and closing cash shifts: the float counted against the previous close, one open
// shift per terminal, and the close that recomputes the totals from the stored sales and
// movements and compares them with the counted drawer.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "approvals/approvals.hpp"
#include "money/money.hpp"

namespace tiquel::store {
class Database;
class Transaction;
}  // namespace tiquel::store

namespace tiquel::shifts {

using Json = nlohmann::json;
using money::Cents;

// A shift closed (here or on another device) between reading it and writing to it.
inline constexpr const char* kShiftNoLongerOpen = "El turno ya no esta abierto.";

// {coins: {c10..s5}, bills: {b10..b200}, totalCash}: whole pieces, anything else counts as 0.
Json normaliseDenominations(const Json& typed);
money::Cents denominationsTotal(const Json& denominations);
// The soles denominations as the count dialogs show them: [{key, label, value, kind}].
Json denominationTable();
// The dollar count of the closing ({coins: {uc1..us1}, bills: {ub1..ub100}}): its total in
// cents of a dollar, and the table the dialog shows.
money::Cents dollarCountTotal(const Json& count);
Json dollarDenominationTable();
Json openingReasons();

// {tone: ok|over|short, text: "Cuadrado" | "Sobra S/ 2.00" | "Falta S/ 5.00"}.
Json differenceText(money::Cents amount, const std::string& symbol = "S/");

struct OpeningReference {
    std::string shiftId;
    money::Cents countedCash = 0, closingCash = 0, countedCashUSD = 0;
    Json denominations;  // the close's count, or null
    std::string cashierName, closedAt;
};
std::optional<OpeningReference> getOpeningReference(store::Transaction& tx, const std::string& tenantId,
                                                    const std::string& cashierId);

struct OpenShiftInput {
    std::string tenantId;
    std::optional<std::string> terminalId;
    std::string terminalName;
    Json user;  // the cashier: id, name, role
    double initialCash = 0;
    Json denominations;  // the opening count, or null
    std::string reason, notes;
    // The consent for a float other than the last closing count, when the cashier has one.
    approvals::Authorization authorization = {};
};
// An open shift's record with every total at zero and no opening count.
Json newOpenShift(const std::string& tenantId, const Json& cashier, money::Cents initialCash,
                  const std::string& terminalName, const std::optional<std::string>& terminalId = std::nullopt);
// One transaction; throws a UserError with the reason it cannot open. A float other than the
// last closing count needs consent: without `approvals` only an administrator's, or none when
// the store leaves it free; with them, the consent check, and an approved request is
// consumed in the opening's transaction.
Json openShift(store::Database& db, const OpenShiftInput& input, approvals::Approvals* approvals = nullptr);

struct ShiftTotals {
    money::Cents cashSales = 0, yapeSales = 0, cardSales = 0, transferSales = 0, creditSales = 0, totalSales = 0;
    money::Cents cashSalesUSD = 0, cashDeposits = 0, cashWithdrawals = 0, expectedCash = 0, expectedCashUSD = 0;
    money::Cents cashRounding = 0;  // left to customers by rounding cash down: why cash is below the sales
    std::int64_t salesCount = 0;
};
// From the shift's stored sales (not cancelled), movements and the corrections it made to
// other shifts' sales; the transaction covers `sales`, `cashMovements`, `saleCancellations`
// and `paymentMethodChanges`.
ShiftTotals getShiftTotals(store::Transaction& tx, const Json& shift);
Json totalsJson(const ShiftTotals& t);

bool isAdmin(const Json& user);

// The business's "Redondeo de efectivo a favor del cliente"; only an administrator changes it.
// Returns the store record as saved.
Json setCashRounding(store::Database& db, const std::string& tenantId, const Json& user, bool on);

struct CloseShiftInput {
    std::string tenantId;
    std::string shiftId;
    Json user;  // who closes
    double actualCash = 0;
    std::optional<double> actualCashUSD;
    double actualYape = 0, actualCard = 0;
    Json denominations;
    std::optional<std::string> notes;
};
Json closeShift(store::Database& db, const CloseShiftInput& input);

// A total the cashier declares at closing (Yape/Plin, cards, dollars), as typed: digits with a
// comma or a point and at most two decimals, or a number of céntimos' precision. Nothing when it
// cannot be read: it is then refused, never replaced by the system's own figure.
std::optional<money::Cents> declaredAmount(const Json& value);

// The store's day so far, as an owner glances at it: the completed sales since midnight in
// Lima and the drawers open now.
struct StoreToday {
    int salesCount = 0;
    money::Cents salesTotal = 0;
    std::vector<Json> openShifts;  // oldest first
};
StoreToday storeToday(store::Transaction& tx, const std::string& tenantId, std::chrono::system_clock::time_point now);

}  // namespace tiquel::shifts
