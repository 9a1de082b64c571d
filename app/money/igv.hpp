#pragma once
// The IGV engine: prices include the tax; each line is split into taxable base and IGV, and
// a document's totals are the sums of its lines. Also the schedule of rates by Lima day.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "money/money.hpp"

namespace tiquel::money {

inline constexpr std::string_view kDefaultIgvRate = "18";

enum class Affectation { Gravado, Exonerado, Inafecto, Gratuito };

struct IgvFraction {
    BigInt numerator;    // 100 × 10^scale
    BigInt denominator;  // numerator + the rate's mantissa
};

struct IgvSplit {
    Cents base = 0;
    Cents igv = 0;
};

struct TaxLineInput {
    Cents unitPriceWithTax = 0;
    DecimalArg quantity = DecimalArg(DecimalValue{1, 0});
    std::optional<Cents> amountWithTax;  // the line's gross amount, when known
    Cents discount = 0;
    Affectation affectation = Affectation::Gravado;
    std::optional<double> bags;  // plastic bags (ICBPER)
};

struct TaxContext {
    std::string igvRate = std::string(kDefaultIgvRate);
    std::optional<Cents> icbperPerBag;
};

struct TaxLine {
    Affectation affectation = Affectation::Gravado;
    std::string unitValue;  // unit price without IGV, 10 decimals
    Cents grossAmount = 0, discount = 0, taxableValue = 0, igv = 0, freeValue = 0, freeIgv = 0, icbper = 0, total = 0;
};

struct TaxTotals {
    Cents operGravadas = 0, operExoneradas = 0, operInafectas = 0, operGratuitas = 0, igv = 0, igvGratuitas = 0,
          icbper = 0, discounts = 0, total = 0;
};

struct TaxDocument {
    std::vector<TaxLine> lines;
    TaxTotals totals;
};

IgvFraction igvFraction(const DecimalArg& rate);
namespace exact {  // the big-integer forms alone, to check the machine-integer ones against
IgvSplit splitIgv(Cents amountWithTax, const DecimalArg& rate);
std::string unitValueWithoutTax(Cents unitPriceWithTax, Affectation affectation, const DecimalArg& rate);
}  // namespace exact
IgvSplit splitIgv(Cents amountWithTax, const DecimalArg& rate);
std::string unitValueWithoutTax(Cents unitPriceWithTax, Affectation affectation, const DecimalArg& rate);
TaxLine computeTaxLine(const TaxLineInput& line, const TaxContext& context);
std::vector<TaxLineInput> applyGlobalDiscount(std::vector<TaxLineInput> lines, Cents discount);
TaxTotals documentTotals(const std::vector<TaxLine>& lines);
TaxDocument computeDocument(const std::vector<TaxLineInput>& lines, const TaxContext& context,
                            Cents globalDiscount = 0);

// A cart or sale line as stored (soles).
struct ItemAmounts {
    double unitPrice = 0;
    DecimalArg quantity = DecimalArg(DecimalValue{1, 0});
    double subtotal = 0;
    double discount = 0;
};

struct SaleTotals {
    double subtotalAmount = 0, taxAmount = 0, totalAmount = 0;  // soles
    std::vector<TaxLine> lines;                                 // amounts only: no unit value
};

SaleTotals saleTotalsFromItems(const std::vector<ItemAmounts>& items, std::string_view rate = kDefaultIgvRate);
// The same from what the totals use of each line (the quantity is already in the amounts).
struct LineAmounts {
    double unitPrice = 0, subtotal = 0, discount = 0;
};
// Without `keepLines` only the totals come back (the counter's ticket, on every scan).
SaleTotals saleTotalsFromLines(std::span<const LineAmounts> lines, std::string_view rate = kDefaultIgvRate,
                               bool keepLines = true);
// The same in two halves, so that a line that did not change keeps its taxes: one line's
// taxes, then the totals of lines so taxed (without the lines).
TaxLine lineTaxOf(const LineAmounts& line, std::string_view rate = kDefaultIgvRate);
SaleTotals saleTotalsOfTaxes(std::span<const TaxLine> lines);

struct DisplaySplit {
    double base = 0, igv = 0, total = 0;  // soles
};
// For receipts and reports: the stored sale's base and IGV.
DisplaySplit displayTaxSplit(const nlohmann::json& sale);

// ---- Rate schedule ----------------------------------------------------------------------

struct IgvPeriod {
    std::string rate;
    std::string validFrom;
    std::optional<std::string> validUntil;
    std::optional<std::string> note;
};

// From a tenant's `igvSchedule` (absent or malformed entries are skipped).
std::vector<IgvPeriod> igvScheduleFrom(const nlohmann::json& schedule);
std::string igvRateOn(const std::vector<IgvPeriod>& schedule, core::TimePoint instant);
std::vector<std::string> validateIgvSchedule(const std::vector<IgvPeriod>& periods);

struct IgvEndingNotice {
    std::string rate;
    std::string endsOn;
    std::string fallsBackOn;
    int daysLeft = 0;
};
std::optional<IgvEndingNotice> igvEndingNotice(const std::vector<IgvPeriod>& schedule, core::TimePoint now);
std::string igvEndingBannerText(const IgvEndingNotice& notice);
inline constexpr std::string_view kIgvBannerCloseLabel = "Cerrar aviso de IGV";

}  // namespace tiquel::money
