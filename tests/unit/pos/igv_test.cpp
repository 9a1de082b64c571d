/*
 * Checks how amounts that include IGV are split into base and tax, and how lines, documents, sales
 * and rate schedules build on that split. The line and document tests work in integer cents, while
 * the sale tests take soles as doubles. The schedule tests turn UTC text into instants, and the
 * code under test reads those as Lima calendar days. Error cases compare whole message texts, so
 * rewording a message breaks them.
 */
#include "money/igv.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "test_util.hpp"

using namespace tiquel::money;

using tiquel::core::TimePoint;
using tiquel::test::error_of;

namespace {

// Throws on text that does not parse, so a mistyped instant fails the test instead of being
// compared as a default TimePoint.
TimePoint at(const char* iso) {
    TimePoint t;
    if (!tiquel::core::parse_iso_utc(iso, t)) throw std::runtime_error(iso);
    return t;
}

// Sets no bags, so a test that needs them assigns the field on the result before computing.
TaxLineInput line(Cents price, DecimalArg quantity, Cents discount = 0, Affectation a = Affectation::Gravado) {
    TaxLineInput l;
    l.unitPriceWithTax = price;
    l.quantity = std::move(quantity);
    l.discount = discount;
    l.affectation = a;
    return l;
}

}  // namespace

TEST(Igv, SplitsAmountsThatIncludeTheTax) {
    struct Case {
        Cents amount;
        const char* rate;
        Cents base, igv;
    };
    // The base is rounded and the tax is what completes the amount: 750 x 100 / 118 = 635.59 gives
    // 636, which leaves 114. A negative amount mirrors the positive one.
    const Case cases[] = {
        {1180, "18", 1000, 180}, {750, "18", 636, 114},     {250, "18", 212, 38}, {100, "18", 85, 15},
        {200, "18", 169, 31},    {1105, "10.5", 1000, 105}, {999, "0", 999, 0},   {-1180, "18", -1000, -180},
    };
    for (const auto& c : cases) {
        const IgvSplit s = splitIgv(c.amount, c.rate);
        EXPECT_EQ(s.base, c.base) << c.amount << " " << c.rate;
        EXPECT_EQ(s.igv, c.igv) << c.amount << " " << c.rate;
    }
    // The fraction is the share of the base in the price, 100/118 at 18 %. With 10.5 both sides
    // are scaled by ten to stay whole, hence 1105.
    EXPECT_EQ(igvFraction("18").numerator, 100);
    EXPECT_EQ(igvFraction("18").denominator, 118);
    EXPECT_EQ(igvFraction("10.5").denominator, 1105);
    EXPECT_EQ(igvFraction(18.0).denominator, 118);
    EXPECT_EQ(error_of([] { igvFraction("-1"); }), "La tasa del IGV no puede ser negativa");
    // The unit value is in soles with ten decimals: 1.00 / 1.18 = 0.8474576271. An exempt price
    // passes through undivided.
    EXPECT_EQ(unitValueWithoutTax(1180, Affectation::Gravado, "18"), "10.0000000000");
    EXPECT_EQ(unitValueWithoutTax(100, Affectation::Gravado, "18"), "0.8474576271");
    EXPECT_EQ(unitValueWithoutTax(100, Affectation::Exonerado, "18"), "1.0000000000");
}

TEST(Igv, LinesAndDocuments) {
    // The document IGV is the sum of the line IGVs, not the IGV of the total.
    const TaxDocument two = computeDocument({line(100, 1), line(100, 1)}, {});
    // Each line of 100 splits into 85 + 15, so two give 170 + 30. Splitting the 200 at once would
    // give 169 + 31.
    EXPECT_EQ(two.totals.operGravadas, 170);
    EXPECT_EQ(two.totals.igv, 30);
    EXPECT_EQ(two.totals.total, 200);

    // A free line is valued but not charged: 2 x 500 = 1000 splits into 847 + 153, kept in the
    // free fields, while its total stays 0.
    TaxLineInput free_line = line(500, 2, 0, Affectation::Gratuito);
    TaxLineInput exempt = line(300, "1.5", 0, Affectation::Exonerado);
    TaxLineInput outside = line(250, 1, 50, Affectation::Inafecto);
    TaxLineInput bagged = line(1180, 1);
    bagged.bags = 2;
    // The second option is the bag tax in cents per bag, so two bags add 100 on top of the 1180
    // line.
    const TaxDocument doc = computeDocument({free_line, exempt, outside, bagged}, {"18", 50});
    ASSERT_EQ(doc.lines.size(), 4u);
    EXPECT_EQ(doc.lines[0].freeValue, 847);
    EXPECT_EQ(doc.lines[0].freeIgv, 153);
    EXPECT_EQ(doc.lines[0].total, 0);
    EXPECT_EQ(doc.lines[1].taxableValue, 450);
    EXPECT_EQ(doc.lines[2].taxableValue, 200);
    EXPECT_EQ(doc.lines[3].icbper, 100);
    EXPECT_EQ(doc.lines[3].total, 1280);
    EXPECT_EQ(doc.totals.operGratuitas, 847);
    EXPECT_EQ(doc.totals.igvGratuitas, 153);
    EXPECT_EQ(doc.totals.operExoneradas, 450);
    EXPECT_EQ(doc.totals.operInafectas, 200);
    EXPECT_EQ(doc.totals.operGravadas, 1000);
    EXPECT_EQ(doc.totals.igv, 180);
    EXPECT_EQ(doc.totals.icbper, 100);
    EXPECT_EQ(doc.totals.discounts, 50);
    // The free line is left out of the total, and the bag tax is included in it.
    EXPECT_EQ(doc.totals.total, 450 + 200 + 1280);

    TaxLineInput bad_bags = line(100, 1);
    // A fractional bag count is refused even with a bag rate present, while a whole count is
    // refused when the rate is missing.
    bad_bags.bags = 1.5;
    EXPECT_EQ(error_of([&] { computeTaxLine(bad_bags, {"18", 50}); }), "Bolsas invalidas: 1.5");
    bad_bags.bags = 1;
    EXPECT_EQ(error_of([&] { computeTaxLine(bad_bags, {}); }), "Falta la tasa del ICBPER");
    // The discount may not exceed price times quantity, here 100, nor be negative.
    EXPECT_EQ(error_of([] { computeTaxLine(line(100, 1, 101), {}); }), "Descuento de linea fuera de rango");
    EXPECT_EQ(error_of([] { computeTaxLine(line(100, 1, -1), {}); }), "Descuento de linea fuera de rango");
}

TEST(Igv, GlobalDiscount) {
    const std::vector<TaxLineInput> lines = {line(100, 1), line(100, 1), line(100, 1),
                                             line(500, 1, 0, Affectation::Gratuito)};
    // The discount is spread by line amount: 100 over three equal lines is 33.33 each, and the
    // spare cent goes to the first. The free line charges nothing, so it takes no share.
    const auto spread = applyGlobalDiscount(lines, 100);
    EXPECT_EQ(spread[0].discount, 34);
    EXPECT_EQ(spread[1].discount, 33);
    EXPECT_EQ(spread[2].discount, 33);
    EXPECT_EQ(spread[3].discount, 0);
    const TaxDocument all = computeDocument(lines, {}, 300);  // the whole taxed amount
    for (int i = 0; i < 3; ++i) EXPECT_EQ(all.lines[std::size_t(i)].total, 0);
    // The limit is the 300 that is charged; the free line's 500 does not raise it.
    EXPECT_EQ(error_of([&] { computeDocument(lines, {}, 301); }), "El descuento global supera el total");
    EXPECT_EQ(error_of([&] { applyGlobalDiscount(lines, -1); }), "El descuento global no puede ser negativo");
    EXPECT_EQ(applyGlobalDiscount(lines, 0)[0].discount, 0);
}

TEST(Igv, SaleTotalsAreTheSumOfTheLines) {
    // Items are unit price, quantity, subtotal and discount in soles. The bases come from the
    // subtotals line by line: 7.00 gives 5.93, 2.50 gives 2.12 and 3.00 gives 2.54.
    const SaleTotals t = saleTotalsFromItems({{3.5, 2, 7, 0}, {1, 3, 2.5, 0.5}, {0.2, 15, 3, 0}});
    EXPECT_EQ(t.totalAmount, 12.5);
    EXPECT_EQ(t.subtotalAmount + t.taxAmount, t.totalAmount);
    EXPECT_EQ(t.subtotalAmount, 5.93 + 2.12 + 2.54);
    // The lines stay in cents although the totals are in soles, so a discount of 0.5 reads 50
    // here.
    EXPECT_EQ(t.lines[1].discount, 50);

    const nlohmann::json sale = {{"totalAmount", 12.5},
                                 {"igvRate", "18"},
                                 {"items",
                                  {{{"unitPrice", 3.5}, {"quantity", 2}, {"subtotal", 7}},
                                   {{"unitPrice", 1}, {"quantity", 3}, {"subtotal", 2.5}, {"discount", 0.5}},
                                   {{"unitPrice", 0.2}, {"quantity", 15}, {"subtotal", 3}}}}};
    // The stored sale repeats the items above, so its display split must match the totals computed
    // from them.
    const DisplaySplit d = displayTaxSplit(sale);
    EXPECT_EQ(d.base, t.subtotalAmount);
    EXPECT_EQ(d.igv, t.taxAmount);
    // Items that do not add up to the total: the stored total is split directly.
    nlohmann::json odd = sale;
    odd["totalAmount"] = 2;
    const DisplaySplit s = displayTaxSplit(odd);
    EXPECT_EQ(s.base, 1.69);
    EXPECT_EQ(s.igv, 0.31);
    // With neither items nor a rate, the total is split at 18 %: 11.80 / 1.18 = 10.
    EXPECT_EQ(displayTaxSplit({{"totalAmount", 11.8}}).base, 10);
}

TEST(IgvSchedule, RateInForceOnTheLimaDay) {
    const std::vector<IgvPeriod> schedule = {{"10.5", "2026-01-01", "2026-12-31", std::nullopt},
                                             {"16", "2027-01-01", std::nullopt, std::nullopt}};
    EXPECT_EQ(igvRateOn(schedule, at("2027-01-01T04:30:00.000Z")), "10.5");  // 23:30 of the 31st in Lima
    // Lima is five hours behind UTC, so this is midnight of January 1st there and the next period
    // takes over.
    EXPECT_EQ(igvRateOn(schedule, at("2027-01-01T05:00:00.000Z")), "16");
    // A day before the first period, like an empty schedule, falls back to 18.
    EXPECT_EQ(igvRateOn(schedule, at("2025-12-31T12:00:00.000Z")), "18");
    EXPECT_EQ(igvRateOn({}, at("2025-12-31T12:00:00.000Z")), "18");
    const auto parsed = igvScheduleFrom(nlohmann::json::parse(
        R"([{"rate":"10.5","validFrom":"2026-01-01","validUntil":null,"note":"Ley MYPE"},"basura"])"));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_FALSE(parsed[0].validUntil.has_value());
    EXPECT_EQ(parsed[0].note, "Ley MYPE");
    // Periods that arrive without a rate or a start (or with a wrong one) are skipped: the
    // till keeps selling at the rate of the valid periods.
    const auto mixed = igvScheduleFrom(nlohmann::json::parse(
        R"([{"validFrom":"2026-01-01"},{"rate":"10.5"},{"rate":"abc","validFrom":"2026-01-01"},
            {"rate":"16","validFrom":"2026-13-01"},{"rate":10.5,"validFrom":"2026-01-01","validUntil":"ayer"},
            {"rate":16,"validFrom":"2026-06-01"}])"));
    // Only the last entry survives. The fifth has a usable rate and start, but its unreadable end
    // drops the whole period rather than leaving it open, so February falls back to 18.
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(igvRateOn(mixed, at("2026-07-01T12:00:00.000Z")), "16");
    EXPECT_EQ(igvRateOn(mixed, at("2026-02-01T12:00:00.000Z")), "18");
}

TEST(IgvSchedule, Validation) {
    using V = std::vector<IgvPeriod>;
    EXPECT_TRUE(validateIgvSchedule(V{{"10.5", "2026-01-01", "2026-06-30", {}}, {"18", "2026-07-01", {}, {}}}).empty());
    EXPECT_EQ(validateIgvSchedule(V{{"10", "2026-02-30", {}, {}}}),
              (std::vector<std::string>{"Periodo 1: fecha de inicio invalida"}));
    // Messages number the periods from 1 and come out together. A rate of 0 is refused here,
    // although splitIgv accepts it.
    EXPECT_EQ(
        validateIgvSchedule(V{{"10", "2026-01-01", "2026-13-01", {}}, {"0", "2026-01-01", {}, {}}}),
        (std::vector<std::string>{"Periodo 1: fecha de fin invalida",
                                  "Periodo 2: la tasa debe ser mayor que 0 y hasta 18, con 2 decimales como maximo"}));
    EXPECT_EQ(validateIgvSchedule(V{{"10", "2026-05-01", "2026-04-30", {}}}),
              (std::vector<std::string>{"Periodo 1: termina antes de empezar"}));
    for (const char* bad : {"18.01", "100", "1.234", "abc", "-5", ".5", "5."}) {
        EXPECT_EQ(validateIgvSchedule(V{{bad, "2026-01-01", {}, {}}}).size(), 1u) << bad;
    }
    // Ending on the day the next starts is an overlap.
    EXPECT_EQ(validateIgvSchedule(V{{"16", "2026-07-01", {}, {}}, {"10", "2026-01-01", "2026-07-01", {}}}),
              (std::vector<std::string>{"Los periodos que empiezan el 2026-01-01 y el 2026-07-01 se cruzan"}));
    // A period without an end runs on indefinitely, so it collides with any later start.
    EXPECT_EQ(validateIgvSchedule(V{{"10", "2026-01-01", {}, {}}, {"16", "2027-01-01", {}, {}}}),
              (std::vector<std::string>{"Los periodos que empiezan el 2026-01-01 y el 2027-01-01 se cruzan"}));
}

TEST(IgvSchedule, EndingNotice) {
    const std::vector<IgvPeriod> ending = {{"10.50", "2026-01-01", "2026-12-31", {}}};
    const auto notice = igvEndingNotice(ending, at("2026-12-11T15:00:00.000Z"));
    ASSERT_TRUE(notice.has_value());
    // Days are counted from the Lima date to the last day in force, 11th to 31st. The fallback
    // begins the day after.
    EXPECT_EQ(notice->daysLeft, 20);
    EXPECT_EQ(notice->fallsBackOn, "2027-01-01");
    EXPECT_EQ(igvEndingBannerText(*notice),
              "La tasa de IGV de 10.5 % termina el 31/12/2026. Desde el 01/01/2027 se cobrara 18 % si no se carga otro "
              "periodo: consulte a su contador y pida el cambio a soporte.");
    // This is 23:00 on December 31st in Lima, so the period is still in force with 0 days left.
    const auto last_day = igvEndingNotice(ending, at("2027-01-01T04:00:00.000Z"));
    ASSERT_TRUE(last_day.has_value());
    EXPECT_EQ(last_day->daysLeft, 0);
    EXPECT_NE(igvEndingBannerText(*last_day).find("termina hoy."), std::string::npos);
    EXPECT_FALSE(igvEndingNotice(ending, at("2026-11-30T15:00:00.000Z")).has_value());  // 31 days away
    std::vector<IgvPeriod> followed = ending;
    followed.push_back({"12", "2027-01-01", {}, {}});
    // A period starting the day after the end leaves no gap, so there is nothing to warn about.
    EXPECT_FALSE(igvEndingNotice(followed, at("2026-12-11T15:00:00.000Z")).has_value());
    // The rate is compared by value: 18.00 equals the fallback of 18, so its ending changes
    // nothing.
    EXPECT_FALSE(igvEndingNotice({{"18.00", "2026-01-01", "2026-12-31", {}}}, at("2026-12-11T15:00:00.000Z")));
    EXPECT_FALSE(igvEndingNotice({{"10", "2026-01-01", {}, {}}}, at("2026-12-11T15:00:00.000Z")));
}
