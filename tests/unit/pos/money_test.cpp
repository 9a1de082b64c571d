/*
 * Pins down the decimal arithmetic beneath all prices: parsing text, rounding, conversion between
 * soles and cents, sharing out an amount, and quantities in thousandths. Doubles enter through
 * their shortest decimal text, are computed on as exact decimals and are rounded half away from
 * zero. Strict functions throw with a fixed message, which the tests compare, while the lenient
 * ones for typed input or display return NaN or 0. Much of the expected behaviour is which of the
 * two a function does.
 */
#include "money/money.hpp"
#include "money/quantity.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.hpp"
#include "test_util.hpp"

using namespace tiquel::money;

using tiquel::test::error_of;

namespace {

// Prints at the value's own scale, so the tests can see trailing zeros: 12.50 does not become
// 12.5.
std::string text_of(const DecimalValue& d) { return formatDecimal(d.mantissa, d.scale); }

}  // namespace

TEST(Decimal, ParsesItsTextForm) {
    // Surrounding spaces, a plus sign and leading zeros are dropped, but trailing zeros stay
    // because they are part of the scale. The longest fraction here has 20 decimals, the most that
    // is accepted.
    const std::pair<const char*, const char*> ok[] = {
        {"0", "0"},
        {"  12.50 ", "12.50"},
        {"+7", "7"},
        {"-0.005", "-0.005"},
        {"00012", "12"},
        {"0.75", "0.75"},
        {"-007.50", "-7.50"},
        {"0000", "0"},
        {"0.0001", "0.0001"},
        {"1.12345678901234567890", "1.12345678901234567890"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const auto& [in, out] : ok) EXPECT_EQ(text_of(parseDecimal(in)), out) << in;
    // A comma, a bare point and an exponent are refused here. The first two are accepted by
    // parseUserNumber, which reads what a person types.
    const std::pair<const char*, const char*> bad[] = {
        {"", "Decimal invalido: \"\""},
        {"1,5", "Decimal invalido: \"1,5\""},
        {"1e5", "Decimal invalido: \"1e5\""},
        {".5", "Decimal invalido: \".5\""},
        {"5.", "Decimal invalido: \"5.\""},
        {"1 000", "Decimal invalido: \"1 000\""},
        {"--1", "Decimal invalido: \"--1\""},
        {"S/ 5", "Decimal invalido: \"S/ 5\""},
        {"1.123456789012345678901", "Demasiados decimales: \"1.123456789012345678901\""},
    };
    for (const auto& [in, message] : bad) EXPECT_EQ(error_of([&] { parseDecimal(in); }), message) << in;
    // The limit is on decimals, not on length: ten thousand integer digits are kept in full.
    EXPECT_EQ(text_of(parseDecimal(std::string(10000, '9'))).size(), 10000u);
}

TEST(Decimal, NumbersAreTakenAtTheirShortestText) {
    // Digits beyond the 20th decimal are rounded instead of refused, unlike in text: 1.5e-20
    // becomes 2 in the last place, while 2.5e-21 is a quarter of that place and becomes 0.
    // Negative zero loses its sign.
    const std::pair<double, const char*> cases[] = {
        {1.005, "1.005"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "0.0000001"},
        {1.5e21, "1500000000000000000000"},
        {-0.0, "0"},
        {123.456, "123.456"},
        {1e-25, "0.00000000000000000000"},
        {1.5e-20, "0.00000000000000000002"},
        {2.5e-21, "0.00000000000000000000"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(text_of(decimalFromNumber(x)), text) << x;
    EXPECT_EQ(error_of([] { decimalFromNumber(std::nan("")); }), "Numero no finito: NaN");
    EXPECT_EQ(error_of([] { decimalFromNumber(-INFINITY); }), "Numero no finito: -Infinity");
    EXPECT_EQ(error_of([] { pow10(-1); }), "Exponente invalido: -1");
    EXPECT_EQ(error_of([] { divideRounded(1, 0); }), "Division por cero");
}

TEST(Decimal, RoundsHalfAwayFromZero) {
    // The double 1.005 lies slightly below its decimal text, so rounding the binary value would
    // give 1.00. Rounding the text gives 1.01.
    EXPECT_EQ(roundTo(1.005, 2), 1.01);
    EXPECT_EQ(roundTo(-1.005, 2), -1.01);
    EXPECT_EQ(roundTo(0.125, 2), 0.13);
    EXPECT_EQ(roundTo(2.45, 1), 2.5);
    EXPECT_EQ(roundTo(2.5, 0), 3);
    EXPECT_EQ(roundTo(-2.5, 0), -3);
    EXPECT_EQ(roundTo(1.0005, 3), 1.001);
    // Non-finite input yields NaN here, where decimalFromNumber throws.
    EXPECT_TRUE(std::isnan(roundTo(NAN, 2)));
    EXPECT_TRUE(std::isnan(roundTo(INFINITY, 2)));
    EXPECT_EQ(divideRounded(5, 2), 3);
    EXPECT_EQ(divideRounded(-5, 2), -3);
    // The sign is taken from the quotient, so a negative divisor also rounds away from zero: -2.5
    // gives -3.
    EXPECT_EQ(divideRounded(5, -2), -3);
    EXPECT_EQ(divideRounded(4, 3), 1);
    // Returns the bare mantissa at the new scale: 2.345 at two decimals is 235, and 2.3 at four is
    // 23000.
    EXPECT_EQ(rescale(parseDecimal("2.345"), 2), 235);
    EXPECT_EQ(rescale(parseDecimal("2.3"), 4), 23000);
    EXPECT_EQ(formatDecimal(5, 2), "0.05");
    EXPECT_EQ(formatDecimal(-120, 2), "-1.20");
    EXPECT_EQ(formatDecimal(7, 0), "7");
}

TEST(Decimal, NumberOperations) {
    const double pair[] = {0.1, 0.2};
    EXPECT_EQ(sumRounded(pair, 2), 0.3);
    const double with_nan[] = {1, NAN};
    // One NaN spoils the whole sum here, whereas sumSoles counts it as zero.
    EXPECT_TRUE(std::isnan(sumRounded(with_nan, 2)));
    EXPECT_EQ(subtractRounded(10, 9.99, 2), 0.01);
    EXPECT_EQ(subtractRounded(5.0015, 0.001, 3), 5.001);  // 5.0005 rounds up
    EXPECT_EQ(multiplyRounded(1.15, 3, 2), 3.45);
    EXPECT_EQ(multiplyRounded(0.335, 0.5, 3), 0.168);  // 0.1675 -> 0.168
    EXPECT_EQ(quotientRounded(10, 3, 2), 3.33);
    EXPECT_EQ(quotientRounded(2, 3, 2), 0.67);
    // Dividing by zero gives 0, and so does a percentage of nothing, while divideRounded throws.
    EXPECT_EQ(quotientRounded(1, 0, 2), 0);
    EXPECT_EQ(percentOf(1, 3), 33.3);
    EXPECT_EQ(percentOf(2, 3), 66.7);
    EXPECT_EQ(percentOf(5, 0), 0);
    EXPECT_EQ(toFixedText(1.005, 2), "1.01");
    EXPECT_EQ(toFixedText(-0.5, 0), "-1");
    EXPECT_EQ(toFixedText(3, 3), "3.000");
    EXPECT_EQ(toFixedText(NAN, 2), "NaN");
    EXPECT_EQ(normaliseDecimalText("18.00"), "18");
    EXPECT_EQ(normaliseDecimalText("10.50"), "10.5");
    // Zeros are stripped only after a decimal point, so 10 does not shrink to 1.
    EXPECT_EQ(normaliseDecimalText("10"), "10");
    EXPECT_TRUE(decimalEquals("18", "18.00"));
    EXPECT_FALSE(decimalEquals("18", "18.01"));
}

TEST(Decimal, TypedNumbers) {
    const std::pair<const char*, double> ok[] = {{"1,5", 1.5}, {"5.", 5}, {".5", 0.5}, {" -2.25 ", -2.25}, {"+3", 3}};
    for (const auto& [in, out] : ok) EXPECT_EQ(parseUserNumber(in), out) << in;
    // Text that cannot be read gives NaN instead of an exception, and parseUserNumberOrZero turns
    // that into 0.
    for (const char* bad : {"1.2.3", "", "abc", "1,2,3", "1e3", "-", "."}) {
        EXPECT_TRUE(std::isnan(parseUserNumber(bad))) << bad;
    }
    EXPECT_EQ(parseUserNumberOrZero("x"), 0);
    EXPECT_EQ(parseUserNumber(7.25), 7.25);

    // Unreadable input counts as 0 and the result is rounded to cents, so 2,555 becomes 2.56. A
    // leading plus is not accepted here, although parseUserNumber takes it.
    const std::pair<const char*, double> entered[] = {{"-.5", -0.5}, {"abc", 0}, {"2,555", 2.56}, {"12.", 12},
                                                      {".75", 0.75}, {"", 0},    {"+5", 0},       {"1.005", 1.01}};
    for (const auto& [in, out] : entered) EXPECT_EQ(solesFromEnteredAmount(in), out) << in;
}

TEST(Cents, ConversionsAndFormatting) {
    EXPECT_EQ(centsFromText("S/ 12.50"), 1250);
    EXPECT_EQ(centsFromText("S/12"), 1200);
    EXPECT_EQ(centsFromText("-0.5"), -50);
    // Text with a third decimal is refused, while a number is rounded: centsFromSoles turns 1.005
    // into 101.
    EXPECT_EQ(error_of([] { centsFromText("S/ 12.345"); }), "Monto con mas de 2 decimales: \"S/ 12.345\"");
    EXPECT_EQ(error_of([] { centsFromText("doce"); }), "Decimal invalido: \"doce\"");
    EXPECT_EQ(centsFromSoles(1.005), 101);
    EXPECT_EQ(centsFromSoles(-1.005), -101);
    EXPECT_EQ(safeCents(NAN), 0);
    EXPECT_EQ(error_of([] { centsFromSoles(1e17); }), "Monto fuera del rango seguro de centimos");
    // Two different failures: here each item is valid and the sum overflows, below the item itself
    // is already beyond 2^53 - 1 and is named in the message.
    EXPECT_EQ(error_of([] { sumCents({kMaxSafeCents, 1}); }), "Monto fuera del rango seguro de centimos");
    EXPECT_EQ(error_of([] { sumCents({kMaxSafeCents + 1}); }), "Centimos invalidos: 9007199254740992");
    EXPECT_EQ(centsToText(1250), "12.50");
    EXPECT_EQ(centsToText(-5), "-0.05");
    EXPECT_EQ(centsToSoles(1250), 12.5);
    EXPECT_EQ(formatSoles(1250), "S/ 12.50");
    // The minus sign goes before the currency symbol, not between symbol and digits.
    EXPECT_EQ(formatSoles(-1250), "-S/ 12.50");
    EXPECT_EQ(formatSoles(99, "$"), "$ 0.99");
    EXPECT_EQ(compareCents(1, 2), -1);
    EXPECT_EQ(compareCents(2, 2), 0);
    EXPECT_EQ(subtractCents(100, 250), -150);
    EXPECT_EQ(negateCents(7), -7);
}

TEST(Cents, QuantitiesPercentsAndDivisions) {
    EXPECT_EQ(centsTimesQuantity(350, "1.5"), 525);
    EXPECT_EQ(centsTimesQuantity(333, 0.5), 167);  // 166.5 -> 167
    EXPECT_EQ(centsTimesQuantity(-333, 0.5), -167);
    EXPECT_EQ(centsTimesQuantity(1999, "0.333"), 666);  // 665.667
    EXPECT_EQ(centsDividedBy(1000, 3), 333);
    EXPECT_EQ(centsDividedBy(200, 3), 67);
    EXPECT_EQ(error_of([] { centsDividedBy(100, 0); }), "Division por cero");
    EXPECT_EQ(centsPercent(1999, 10), 200);  // 199.9
    EXPECT_EQ(centsPercent(1000, "12.5"), 125);
    EXPECT_EQ(solesTimesQuantity(3.5, 3), 10.5);
    // A quantity given as a number takes a shortcut when it is whole: the same results.
    for (const double price : {0.0, 0.01, 3.33, 19.99, -7.5, 123456.78}) {
        for (const double quantity : {1.0, 3.0, 999.0, -2.0, 0.5, 1.333, 0.125}) {
            EXPECT_EQ(solesTimesQuantity(price, quantity),
                      solesTimesQuantity(price, DecimalArg(std::to_string(quantity))))
                << price << " x " << quantity;
        }
    }
    // The price is exactly the largest safe amount in cents, so doubling it must fail on the
    // shortcut too.
    EXPECT_EQ(error_of([] { solesTimesQuantity(90071992547409.91, 2.0); }), "Monto fuera del rango seguro de centimos");
    EXPECT_EQ(solesDividedBy(10, 4), 2.5);
    const double amounts[] = {0.1, 0.2, NAN};
    EXPECT_EQ(sumSoles(amounts), 0.3);
    EXPECT_EQ(subtractSoles(10, 0.01), 9.99);
    // Both sides are compared as cents, 101 against 100.
    EXPECT_EQ(compareSoles(1.005, 1), 1);
    EXPECT_EQ(solesToText(7), "7.00");
}

TEST(Cents, Apportionment) {
    struct Case {
        Cents amount;
        std::vector<DecimalArg> weights;
        std::vector<Cents> expected;
    };
    // Each part first gets its whole cents, then the spare ones go to the largest remainders. For
    // 101 over 2 and 1 the shares are 67.33 and 33.67, so the spare cent goes to the second.
    // All-zero weights share equally, and negative amounts mirror positive ones.
    const std::vector<Case> cases = {
        {100, {1.0, 1.0, 1.0}, {34, 33, 33}},
        {0, {1, 2}, {0, 0}},
        {100, {0, 0}, {50, 50}},
        {-100, {1, 1, 1}, {-34, -33, -33}},
        {10, {"0.5", "0.25", "0.25"}, {5, 3, 2}},  // equal remainders: the lower index first
        {7, {3, 0, 4}, {3, 0, 4}},
        {1, {1, 1, 1, 1}, {1, 0, 0, 0}},
        {101, {2, 1}, {67, 34}},
    };
    for (const auto& c : cases) EXPECT_EQ(apportionCents(c.amount, c.weights), c.expected) << c.amount;
    EXPECT_EQ(error_of([] { apportionCents(1, {}); }), "No hay partes para repartir");
    EXPECT_EQ(error_of([] { apportionCents(1, {1, -1}); }), "Los pesos del reparto no pueden ser negativos");
}

TEST(Cents, HostileInputNeverCrashes) {
    // Only the beginning is compared, since the message quotes the whole input of more than five
    // thousand characters.
    EXPECT_EQ(error_of([] { parseDecimal(std::string(5000, '1') + "." + std::string(21, '1')); }).substr(0, 21),
              "Demasiados decimales:");
    EXPECT_TRUE(std::isnan(parseUserNumber(std::string(10000, 'x'))));
    // A value too large for a double becomes infinity in the functions that return doubles, while
    // the cents functions throw, as in the last line of this test.
    EXPECT_EQ(solesFromEnteredAmount(std::string(400, '9')), INFINITY);
    EXPECT_EQ(roundTo(1e308, 2), 1e308);
    EXPECT_EQ(roundTo(5e-324, 2), 0);
    EXPECT_EQ(multiplyRounded(1e300, 1e300, 2), INFINITY);
    EXPECT_EQ(error_of([] { centsTimesQuantity(kMaxSafeCents, 2); }), "Monto fuera del rango seguro de centimos");
}

// A quantity holds thousandths: numbers come in to the nearest one, and sums and steps never
// drift the way sums of binary fractions do.
TEST(Quantity, HoldsThousandthsExactly) {
    // The nearest thousandth is taken from the decimal text, with halves going up in size: 0.0005
    // becomes 1 and 1.0015 becomes 1002. What counts as whole is the stored value, so 0.0004 is
    // whole because it is held as 0.
    const struct {
        double number;
        std::int64_t thousandths;
        const char* text;
        bool whole;
    } cases[] = {{2.5, 2500, "2.5", false},      {0.0004, 0, "0", true},     {0.0005, 1, "0.001", false},
                 {1.0015, 1002, "1.002", false}, {999, 999000, "999", true}, {-0.25, -250, "-0.25", false}};
    for (const auto& c : cases) {
        const Quantity q = Quantity::ofNumber(c.number);
        EXPECT_EQ(q.thousandths(), c.thousandths) << c.number;
        EXPECT_EQ(q.text(), c.text) << c.number;
        EXPECT_EQ(q.whole(), c.whole) << c.number;
    }
    // A default quantity is zero, which the loop relies on as its starting point.
    Quantity sum;
    double drifting = 0;
    for (int i = 0; i < 10; ++i) {
        sum = sum + Quantity::ofNumber(0.1);
        drifting += 0.1;
    }
    EXPECT_NE(drifting, 1.0);
    // The plain constructor counts whole units, so this is 1000 thousandths; ofThousandths takes
    // the raw count.
    EXPECT_EQ(sum, Quantity(1));
    EXPECT_EQ(sum.number(), 1.0);
    EXPECT_EQ(Quantity(3) - Quantity::ofNumber(0.001), Quantity::ofThousandths(2999));
    // Price times quantity is computed on the exact decimal.
    EXPECT_EQ(solesTimesQuantity(4.2, Quantity::ofNumber(0.333).decimal()), 1.4);
}
