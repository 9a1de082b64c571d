/*
 * Works out taxes on amounts held in céntimos and picks the rate that applies on a day. A document
 * or sale reads its rate once into a Rate and passes each line through tax_line, which settles the
 * gross amount, takes off the discount and splits the net; add_to_totals then sums the results.
 * Splits run on 64-bit integers when the figures are small enough and otherwise on BigInt in the
 * exact namespace. A global discount is spread over the lines before they are taxed. Schedule days
 * are compared as text, which works because YYYY-MM-DD sorts in date order.
 */
#include "money/igv.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/numbers.hpp"

namespace tiquel::money {
namespace {

using namespace std::chrono;

bool is_free(Affectation a) { return a == Affectation::Gratuito; }

// A calendar date "YYYY-MM-DD" that survives a round trip through a date.
std::optional<sys_days> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int y = 0, m = 0, d = 0;
    // Digits are checked before std::stoi, which would accept a sign or leading spaces and throw
    // on letters.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    y = std::stoi(std::string(text.substr(0, 4)));
    m = std::stoi(std::string(text.substr(5, 2)));
    d = std::stoi(std::string(text.substr(8, 2)));
    const year_month_day ymd{year(y), month(unsigned(m)), day(unsigned(d))};
    // Refuses days that do not exist, such as 2025-02-30.
    if (!ymd.ok()) return std::nullopt;
    return sys_days(ymd);
}

// Zero-padded to the same form as the schedule's days, so the result can be compared with them as
// text.
std::string day_text(sys_days d) {
    const year_month_day ymd(d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return buf;
}

// Cuts by position and checks nothing, so the text must already be a full YYYY-MM-DD: "2026-12-31"
// becomes "31/12/2026".
std::string day_dd_mm_yyyy(std::string_view iso_day) {
    return std::string(iso_day.substr(8, 2)) + "/" + std::string(iso_day.substr(5, 2)) + "/" +
           std::string(iso_day.substr(0, 4));
}

bool valid_rate_text(std::string_view rate) {
    // One or two integer digits, at most two decimals, above 0 and at most 18.
    const auto point = rate.find('.');
    const std::string_view whole = rate.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : rate.substr(point + 1);
    const auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Something must stand before the point and, if there is a point, after it: ".5" and "18." are
    // both refused.
    if (whole.empty() || whole.size() > 2 || !digits(whole)) return false;
    if (point != std::string_view::npos && (fraction.empty() || fraction.size() > 2 || !digits(fraction))) return false;
    const DecimalValue d = parseDecimal(rate);
    // The limit is raised to the rate's own scale so that whole numbers are compared: "10.5" is
    // 105 against 180, and "18.01" is 1801 against 1800 and fails. "0.00" fails on the lower
    // bound.
    return d.mantissa > 0 && d.mantissa <= 18 * pow10(d.scale);
}

// Both ends are inclusive, and a period without validUntil has no end. If periods overlap, the
// first in the vector wins. The pointer refers into `schedule`, so it must not outlive it.
const IgvPeriod* period_on(const std::vector<IgvPeriod>& schedule, const std::string& day) {
    for (const auto& p : schedule) {
        if (p.validFrom <= day && (!p.validUntil || day <= *p.validUntil)) return &p;
    }
    return nullptr;
}

}  // namespace

// The fraction that takes a price with tax to its base, 100 / (100 + rate), scaled to whole
// numbers: "18" gives 100/118 and "10.5" gives 1000/1105.
IgvFraction igvFraction(const DecimalArg& rate) {
    const DecimalValue& r = rate.value();
    if (r.mantissa < 0) throw UserError("La tasa del IGV no puede ser negativa");
    IgvFraction f;
    f.numerator = 100 * pow10(r.scale);
    f.denominator = f.numerator + r.mantissa;
    return f;
}

namespace {

// The rate's fraction on machine integers when it is small (every real rate is).
struct SmallFraction {
    std::int64_t numerator = 0, denominator = 0;
};

std::optional<SmallFraction> small_fraction(const DecimalArg& rate) {
    const DecimalValue& r = rate.value();
    if (r.mantissa < 0) throw UserError("La tasa del IGV no puede ser negativa");
    // These limits keep the numerator at 100,000,000 or less and the denominator at 1,100,000,000
    // or less. A rate outside them gets no small fraction, and callers turn to the exact
    // functions.
    if (r.scale > 6 || r.mantissa > 1'000'000'000) return std::nullopt;
    SmallFraction f;
    f.numerator = 100;
    for (int i = 0; i < r.scale; ++i) f.numerator *= 10;
    f.denominator = f.numerator + static_cast<std::int64_t>(r.mantissa);
    return f;
}

// A rate read once: its text form for the big-integer path and its small fraction.
struct Rate {
    // Held by reference, not copied: the DecimalArg must outlive the Rate, which is why callers
    // keep it in a named variable declared first.
    const DecimalArg& arg;
    std::optional<SmallFraction> small;
    explicit Rate(const DecimalArg& a) : arg(a), small(small_fraction(a)) {}
};

IgvSplit split_with(Cents amountWithTax, const Rate& rate) {
    if (rate.small) {
        const Cents base =
            multiply_divide_rounded(requireCents(amountWithTax), rate.small->numerator, rate.small->denominator);
        // The base alone is rounded and the tax is what remains, so the two always add up to the
        // amount. 1000 céntimos at 18 % give 100000 / 118 = 847.46, so the base is 847 and the tax
        // 153.
        return {base, subtractCents(amountWithTax, base)};
    }
    return exact::splitIgv(amountWithTax, rate.arg);
}

std::string unit_value_with(Cents unitPriceWithTax, Affectation affectation, const Rate& rate) {
    const std::int64_t price = requireCents(unitPriceWithTax);
    // Céntimos already hold 2 of the 10 decimals, so 8 more are needed. A price of 118 becomes
    // 11,800,000,000, and × 100 / 118 leaves 10,000,000,000, which is 1 sol.
    constexpr std::int64_t kScaleUp = 100'000'000;  // céntimos to 10 decimals
    // Keeps price * kScaleUp inside 64 bits: 90,000,000,000 × 100,000,000 is 9.0 × 10^18, just
    // under the limit of about 9.22 × 10^18.
    if (price > -90'000'000'000 && price < 90'000'000'000) {
        // These prices contain no IGV, so the unit value is the price itself. A Gratuito line is
        // divided like a taxed one.
        if (affectation == Affectation::Exonerado || affectation == Affectation::Inafecto) {
            return formatDecimal(price * kScaleUp, 10);
        }
        if (rate.small) {
            return formatDecimal(
                multiply_divide_rounded(price * kScaleUp, rate.small->numerator, rate.small->denominator), 10);
        }
    }
    // Reached when the price is out of range, or when the line is divided and its rate has no
    // small fraction.
    return exact::unitValueWithoutTax(unitPriceWithTax, affectation, rate.arg);
}

}  // namespace

IgvSplit splitIgv(Cents amountWithTax, const DecimalArg& rate) { return split_with(amountWithTax, Rate(rate)); }

IgvSplit exact::splitIgv(Cents amountWithTax, const DecimalArg& rate) {
    const IgvFraction f = igvFraction(rate);
    // The product is taken in BigInt, where it cannot overflow, and checkedCents brings the
    // rounded result back to céntimos.
    const Cents base = checkedCents(divideRounded(BigInt(requireCents(amountWithTax)) * f.numerator, f.denominator));
    return {base, subtractCents(amountWithTax, base)};
}

std::string unitValueWithoutTax(Cents unitPriceWithTax, Affectation affectation, const DecimalArg& rate) {
    return unit_value_with(unitPriceWithTax, affectation, Rate(rate));
}

std::string exact::unitValueWithoutTax(Cents unitPriceWithTax, Affectation affectation, const DecimalArg& rate) {
    BigInt value = BigInt(requireCents(unitPriceWithTax)) * pow10(8);
    if (affectation != Affectation::Exonerado && affectation != Affectation::Inafecto) {
        const IgvFraction f = igvFraction(rate);
        value = divideRounded(value * f.numerator, f.denominator);
    }
    return formatDecimal(value, 10);
}

namespace {

// One line with the rate already read: a document reads its rate once, not per line. Totals
// alone leave out the unit value, a text that costs more than the rest of the line.
TaxLine tax_line(const TaxLineInput& line, const TaxContext& context, const Rate& rate, bool unitValue = true) {
    TaxLine out;
    out.affectation = line.affectation;
    // A known amount wins over price × quantity, so a line keeps the figure it was charged at.
    out.grossAmount = line.amountWithTax ? requireCents(*line.amountWithTax)
                                         : centsTimesQuantity(line.unitPriceWithTax, line.quantity);
    out.discount = requireCents(line.discount);
    // This also refuses a negative gross amount, since no discount can be both at least 0 and at
    // most a negative number.
    if (out.discount < 0 || out.discount > out.grossAmount) throw UserError("Descuento de linea fuera de rango");
    const Cents net = subtractCents(out.grossAmount, out.discount);
    switch (line.affectation) {
        case Affectation::Gravado: {
            const IgvSplit s = split_with(net, rate);
            out.taxableValue = s.base;
            out.igv = s.igv;
            break;
        }
        // The split of a free line goes to freeValue and freeIgv. taxableValue and igv stay 0,
        // which keeps the line's price out of its total.
        case Affectation::Gratuito: {
            const IgvSplit s = split_with(net, rate);
            out.freeValue = s.base;
            out.freeIgv = s.igv;
            break;
        }
        // No IGV is contained in the price, so the whole net is the base and igv stays 0.
        case Affectation::Exonerado:
        case Affectation::Inafecto: out.taxableValue = net; break;
    }
    if (line.bags) {
        const double bags = *line.bags;
        // The count must be a finite whole number of 0 or more, small enough for the cast to
        // std::int64_t below to be exact.
        if (!std::isfinite(bags) || bags < 0 || bags != std::floor(bags) || bags > double(kMaxSafeCents)) {
            throw UserError("Bolsas invalidas: " + core::js_number_text(bags));
        }
        // Asked for whenever bags is set, even to 0; a line that has no bags at all does not need
        // the amount per bag.
        if (!context.icbperPerBag) throw UserError("Falta la tasa del ICBPER");
        out.icbper = checkedCents(BigInt(requireCents(*context.icbperPerBag)) * static_cast<std::int64_t>(bags));
    }
    // Uses the listed unit price, so discounts do not change the unit value.
    if (unitValue) out.unitValue = unit_value_with(line.unitPriceWithTax, line.affectation, rate);
    // The bag charge is added on top, after the split, and bears no IGV. For a free line it is the
    // whole total.
    out.total = sumCents({out.taxableValue, out.igv, out.icbper});
    return out;
}

}  // namespace

TaxLine computeTaxLine(const TaxLineInput& line, const TaxContext& context) {
    const DecimalArg rate(context.igvRate);
    return tax_line(line, context, Rate(rate));
}

// Works on its own copy of the lines and returns it with each share added to the discount the line
// already had. The taxes must be computed from the result.
std::vector<TaxLineInput> applyGlobalDiscount(std::vector<TaxLineInput> lines, Cents discount) {
    if (discount == 0) return lines;
    if (discount < 0) throw UserError("El descuento global no puede ser negativo");
    std::vector<DecimalArg> weights;
    Cents available = 0;
    for (const auto& line : lines) {
        const Cents gross = line.amountWithTax ? requireCents(*line.amountWithTax)
                                               : centsTimesQuantity(line.unitPriceWithTax, line.quantity);
        // A line weighs what is left after its own discount. A free line weighs 0, so it adds
        // nothing to the amount that can be discounted.
        const Cents weight = is_free(line.affectation) ? 0 : subtractCents(gross, line.discount);
        weights.emplace_back(DecimalValue{BigInt(weight), 0});
        available = sumCents({available, weight});
    }
    // With free lines alone, `available` is 0 and any global discount is refused here.
    if (discount > available) throw UserError("El descuento global supera el total");
    // Shares follow the weights: 100 céntimos over nets of 300 and 100 give 75 and 25.
    const auto shares = apportionCents(discount, weights);
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].discount = sumCents({lines[i].discount, shares[i]});
    return lines;
}

namespace {

void add_to_totals(TaxTotals& t, const TaxLine& l) {
    switch (l.affectation) {
        case Affectation::Gravado: t.operGravadas = sumCents({t.operGravadas, l.taxableValue}); break;
        case Affectation::Exonerado: t.operExoneradas = sumCents({t.operExoneradas, l.taxableValue}); break;
        case Affectation::Inafecto: t.operInafectas = sumCents({t.operInafectas, l.taxableValue}); break;
        // A free line has no taxable value to add; its base enters through freeValue below, which
        // is 0 for the other kinds.
        case Affectation::Gratuito: break;
    }
    t.operGratuitas = sumCents({t.operGratuitas, l.freeValue});
    t.igv = sumCents({t.igv, l.igv});
    t.igvGratuitas = sumCents({t.igvGratuitas, l.freeIgv});
    t.icbper = sumCents({t.icbper, l.icbper});
    t.discounts = sumCents({t.discounts, l.discount});
    t.total = sumCents({t.total, l.total});
}

}  // namespace

// Adds figures already rounded per line and never splits the sum again, which could differ. Two
// lines of 100 céntimos at 18 % give 85 + 15 each, so 170 and 30, while splitting 200 at once
// would give 169 and 31.
TaxTotals documentTotals(const std::vector<TaxLine>& lines) {
    TaxTotals t;
    for (const auto& l : lines) add_to_totals(t, l);
    return t;
}

TaxDocument computeDocument(const std::vector<TaxLineInput>& lines, const TaxContext& context, Cents globalDiscount) {
    TaxDocument doc;
    doc.lines.reserve(lines.size());
    // Must be declared before `rate`, which keeps a reference to it.
    const DecimalArg rate_text(context.igvRate);
    const Rate rate(rate_text);
    // Without a global discount the lines are read in place, with no copy made.
    if (globalDiscount == 0) {
        for (const auto& line : lines) doc.lines.push_back(tax_line(line, context, rate));
    } else {
        for (const auto& line : applyGlobalDiscount(lines, globalDiscount))
            doc.lines.push_back(tax_line(line, context, rate));
    }
    doc.totals = documentTotals(doc.lines);
    return doc;
}

SaleTotals saleTotalsFromItems(const std::vector<ItemAmounts>& items, std::string_view rate) {
    std::vector<LineAmounts> amounts;
    amounts.reserve(items.size());
    // The quantity is dropped here because the amounts already include it.
    for (const auto& item : items) amounts.push_back({item.unitPrice, item.subtotal, item.discount});
    return saleTotalsFromLines(amounts, rate);
}

namespace {

// Each item is one taxed line whose gross amount is its list amount (subtotal + discount);
// no global discount, so each line is computed as it comes.
TaxLine item_tax(const LineAmounts& item, const TaxContext& context, const Rate& rate) {
    TaxLineInput line;
    line.unitPriceWithTax = safeCents(item.unitPrice);
    line.discount = safeCents(item.discount);
    // The stored subtotal is net of the discount, and tax_line subtracts the discount from the
    // gross, so it is added back first. A subtotal of 9.00 with a discount of 1.00 gives a gross
    // of 1000 céntimos and a net of 900 again.
    line.amountWithTax = sumCents({safeCents(item.subtotal), line.discount});
    return tax_line(line, context, rate, false);
}

void set_amounts(SaleTotals& out, const TaxTotals& totals) {
    // Takes the base of Gravado lines, the kind item_tax makes. Lines of another kind would count
    // in totalAmount but not in subtotalAmount.
    out.subtotalAmount = centsToSoles(totals.operGravadas);
    out.taxAmount = centsToSoles(totals.igv);
    out.totalAmount = centsToSoles(totals.total);
}

}  // namespace

SaleTotals saleTotalsFromLines(std::span<const LineAmounts> items, std::string_view rate, bool keepLines) {
    // No amount per bag is given, and none is needed: item_tax never sets bags.
    const TaxContext context{std::string(rate), std::nullopt};
    const DecimalArg rate_text(context.igvRate);
    const Rate parsed_rate(rate_text);
    SaleTotals out;
    if (keepLines) out.lines.reserve(items.size());
    TaxTotals totals;
    for (const auto& item : items) {
        TaxLine taxed = item_tax(item, context, parsed_rate);
        // The line is added to the totals before it is moved into out.lines.
        add_to_totals(totals, taxed);
        if (keepLines) out.lines.push_back(std::move(taxed));
    }
    set_amounts(out, totals);
    return out;
}

TaxLine lineTaxOf(const LineAmounts& line, std::string_view rate) {
    const TaxContext context{std::string(rate), std::nullopt};
    const DecimalArg rate_text(context.igvRate);
    return item_tax(line, context, Rate(rate_text));
}

// Matches the totals of saleTotalsFromLines when the lines came from lineTaxOf with the same rate.
// Nothing here can tell that lines were taxed at different rates, so after a rate change they must
// be taxed again.
SaleTotals saleTotalsOfTaxes(std::span<const TaxLine> lines) {
    TaxTotals totals;
    for (const auto& l : lines) add_to_totals(totals, l);
    SaleTotals out;
    set_amounts(out, totals);
    return out;
}

DisplaySplit displayTaxSplit(const nlohmann::json& sale) {
    const auto number = [](const nlohmann::json& j, const char* field) {
        // An absent field, or one that is not a number, counts as 0.
        const auto it = j.find(field);
        return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    // A sale is split at the rate stored with it, not at today's. The default applies when igvRate
    // is absent or is not text.
    std::string rate(kDefaultIgvRate);
    if (const auto it = sale.find("igvRate"); it != sale.end() && it->is_string()) rate = it->get<std::string>();
    const Cents total = safeCents(number(sale, "totalAmount"));
    if (const auto items = sale.find("items"); items != sale.end() && items->is_array() && !items->empty()) {
        std::vector<ItemAmounts> amounts;
        for (const auto& i : *items) {
            const auto q = i.find("quantity");
            amounts.push_back({number(i, "unitPrice"),
                               DecimalArg(q != i.end() && q->is_number() ? q->get<double>() : 0.0),
                               number(i, "subtotal"), number(i, "discount")});
        }
        const SaleTotals t = saleTotalsFromItems(amounts, rate);
        // The line-by-line split is used if it adds up to the stored total, compared in céntimos
        // because doubles may differ in their last digits. Otherwise the stored total is split as
        // one amount, so what is shown always agrees with it.
        if (safeCents(t.totalAmount) == total) return {t.subtotalAmount, t.taxAmount, t.totalAmount};
    }
    const IgvSplit s = splitIgv(total, rate);
    return {centsToSoles(s.base), centsToSoles(s.igv), centsToSoles(total)};
}

// ---- Rate schedule ----------------------------------------------------------------------

std::vector<IgvPeriod> igvScheduleFrom(const nlohmann::json& schedule) {
    std::vector<IgvPeriod> out;
    // Anything but an array gives an empty schedule, for which igvRateOn answers the default rate.
    if (!schedule.is_array()) return out;
    for (const auto& p : schedule) {
        if (!p.is_object()) continue;
        IgvPeriod period;
        const auto rate = p.find("rate");
        if (rate != p.end() && rate->is_string())
            period.rate = rate->get<std::string>();
        else if (rate != p.end() && rate->is_number())
            period.rate = core::js_number_text(rate->get<double>());
        if (const auto f = p.find("validFrom"); f != p.end() && f->is_string())
            period.validFrom = f->get<std::string>();
        // A null or other non-text end is ignored, which leaves the period open-ended.
        if (const auto u = p.find("validUntil"); u != p.end() && u->is_string())
            period.validUntil = u->get<std::string>();
        if (const auto n = p.find("note"); n != p.end() && n->is_string()) period.note = n->get<std::string>();
        // A period that arrived without a usable rate or start would fail every sale: the till
        // sells at the rate of the valid ones.
        bool rate_ok = false;
        try {
            rate_ok = valid_rate_text(period.rate);
        } catch (const UserError&) {
        }
        if (!rate_ok || !parse_day(period.validFrom) || (period.validUntil && !parse_day(*period.validUntil))) {
            log::warn("igv", "periodo de IGV mal formado ignorado: " + p.dump().substr(0, 200));
            continue;
        }
        out.push_back(std::move(period));
    }
    return out;
}

// The day is the one in Lima, five hours behind UTC: at 03:00 UTC on 1 January the rate of 31
// December still applies. Days that no period covers get the default rate.
std::string igvRateOn(const std::vector<IgvPeriod>& schedule, core::TimePoint instant) {
    const std::string day = core::lima_day(instant);
    const IgvPeriod* p = period_on(schedule, day);
    return p ? p->rate : std::string(kDefaultIgvRate);
}

// Checks each period by itself first and then looks for overlaps. An empty result means no problem
// was found; gaps between periods are not reported, since igvRateOn fills them with the default.
std::vector<std::string> validateIgvSchedule(const std::vector<IgvPeriod>& periods) {
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const auto& p = periods[i];
        const std::string n = std::to_string(i + 1);
        const auto from = parse_day(p.validFrom);
        if (!from) problems.push_back("Periodo " + n + ": fecha de inicio invalida");
        std::optional<sys_days> until;
        if (p.validUntil) {
            until = parse_day(*p.validUntil);
            if (!until) problems.push_back("Periodo " + n + ": fecha de fin invalida");
        }
        // A period may start and end on the same day.
        if (from && until && *until < *from) problems.push_back("Periodo " + n + ": termina antes de empezar");
        bool rate_ok = false;
        try {
            rate_ok = valid_rate_text(p.rate);
        } catch (const UserError&) {
        }
        if (!rate_ok)
            problems.push_back("Periodo " + n +
                               ": la tasa debe ser mayor que 0 y hasta 18, con 2 decimales como maximo");
    }
    // The overlap test compares days as text, which means nothing if one is malformed, so it waits
    // until every period is sound.
    if (!problems.empty()) return problems;
    std::vector<IgvPeriod> sorted = periods;
    // Sorts a copy. Once in order by start, comparing neighbours is enough to find out whether any
    // periods overlap.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const IgvPeriod& a, const IgvPeriod& b) { return a.validFrom < b.validFrom; });
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        const auto& a = sorted[i];
        const auto& b = sorted[i + 1];
        // An end on the same day as the next start is an overlap, because both days are inclusive:
        // after an end on 2026-06-30 the next may start on 2026-07-01. An open-ended period
        // overlaps whatever follows it.
        if (!a.validUntil || *a.validUntil >= b.validFrom) {
            problems.push_back("Los periodos que empiezan el " + a.validFrom + " y el " + b.validFrom + " se cruzan");
        }
    }
    return problems;
}

std::optional<IgvEndingNotice> igvEndingNotice(const std::vector<IgvPeriod>& schedule, core::TimePoint now) {
    const std::string today = core::lima_day(now);
    const IgvPeriod* current = period_on(schedule, today);
    if (current == nullptr || !current->validUntil) return std::nullopt;
    // Compared as numbers, so "18.00" counts as the default too. The fallback would then change
    // nothing and there is nothing to announce.
    if (decimalEquals(current->rate, kDefaultIgvRate)) return std::nullopt;
    const auto end = parse_day(*current->validUntil);
    const auto start = parse_day(today);
    if (!end || !start) return std::nullopt;
    // Counts from today to the last day covered: 0 on that last day, and 30 is still announced.
    const int days_left = static_cast<int>((*end - *start).count());
    if (days_left > 30) return std::nullopt;
    // The first day without the current period: an end on 2026-12-31 gives 2027-01-01. If another
    // period covers that day, the default does not take over and no notice is given.
    const std::string after = day_text(*end + days(1));
    if (period_on(schedule, after) != nullptr) return std::nullopt;
    return IgvEndingNotice{current->rate, *current->validUntil, after, days_left};
}

std::string igvEndingBannerText(const IgvEndingNotice& notice) {
    // On the last day itself the text says "hoy" in place of the date.
    const std::string when = notice.daysLeft <= 0 ? "hoy" : "el " + day_dd_mm_yyyy(notice.endsOn);
    return "La tasa de IGV de " + normaliseDecimalText(notice.rate) + " % termina " + when + ". Desde el " +
           day_dd_mm_yyyy(notice.fallsBackOn) + " se cobrara " + std::string(kDefaultIgvRate) +
           " % si no se carga otro periodo: consulte a su contador y pida el cambio a soporte.";
}

}  // namespace tiquel::money
