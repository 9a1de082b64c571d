#pragma once
// Exact money arithmetic: decimals with an arbitrary-precision mantissa, amounts as whole
// céntimos, one rounding rule everywhere (half away from zero), never floating point.
#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tiquel::money {

using BigInt = boost::multiprecision::cpp_int;

inline constexpr int kMaxScale = 20;

struct DecimalValue {
    BigInt mantissa;
    int scale = 0;  // the value is mantissa / 10^scale
};

// A decimal given either as text ("1.50") or as a stored number (1.5): the two ways amounts,
// quantities and rates reach this layer.
class DecimalArg {
public:
    DecimalArg(double number);
    DecimalArg(int number) : DecimalArg(static_cast<double>(number)) {}
    DecimalArg(std::string_view text);
    DecimalArg(const char* text) : DecimalArg(std::string_view(text)) {}
    DecimalArg(const std::string& text) : DecimalArg(std::string_view(text)) {}
    DecimalArg(DecimalValue value) : value_(std::move(value)) {}
    const DecimalValue& value() const { return value_; }

private:
    DecimalValue value_;
};

// ---- Decimal layer ----------------------------------------------------------------------

DecimalValue parseDecimal(std::string_view text);
DecimalValue decimalFromNumber(double x);
BigInt pow10(int n);
BigInt divideRounded(const BigInt& a, const BigInt& b);
BigInt rescale(const DecimalValue& d, int places);
std::string formatDecimal(const BigInt& mantissa, int scale);

// Number in, number out: the double nearest to the exact result; NaN for non-finite input.
double roundTo(double x, int places);
double sumRounded(std::span<const double> values, int places);
double subtractRounded(double a, double b, int places);
double multiplyRounded(double a, double b, int places);
double quotientRounded(double a, double b, int places);  // 0 when b is 0
double percentOf(double part, double whole, int places = 1);
double parseUserNumber(std::string_view text);  // NaN when not a number
inline double parseUserNumber(double x) { return x; }
double parseUserNumberOrZero(std::string_view text);
std::string toFixedText(double x, int places);
std::string normaliseDecimalText(std::string_view text);
bool decimalEquals(std::string_view a, std::string_view b);
// The double nearest to an exact decimal.
double toNumber(const DecimalValue& d);
// JavaScript's text of a number ("NaN", "Infinity", shortest round trip otherwise).
std::string numberText(double x);

// ---- Céntimos layer ---------------------------------------------------------------------

using Cents = std::int64_t;
inline constexpr Cents kMaxSafeCents = (Cents(1) << 53) - 1;

Cents checkedCents(const BigInt& value);  // "Monto fuera del rango seguro de centimos"
[[noreturn]] void throwInvalidCents(Cents value);
[[noreturn]] void throwUnsafeCents();
// "Centimos invalidos: <value>" for an amount outside ±(2^53 − 1). Inline: it guards every
// operation on amounts.
inline Cents requireCents(Cents value) {
    if (value > kMaxSafeCents || value < -kMaxSafeCents) throwInvalidCents(value);
    return value;
}
// A result that must be a safe amount ("Monto fuera del rango seguro de centimos").
inline Cents checkedSmall(std::int64_t value) {
    if (value > kMaxSafeCents || value < -kMaxSafeCents) throwUnsafeCents();
    return value;
}
Cents centsFromText(std::string_view text);
Cents centsFromSoles(double soles);
// The conversion used by sales, shifts and credit: a non-finite number counts as 0.
Cents safeCents(double soles);
double solesFromEnteredAmount(std::string_view text);
Cents sumCents(std::span<const Cents> amounts);
inline Cents sumCents(std::initializer_list<Cents> amounts) {
    Cents total = 0;
    for (Cents c : amounts) total += requireCents(c);  // a few terms below 2^53 cannot overflow
    return checkedSmall(total);
}
inline Cents subtractCents(Cents a, Cents b) { return checkedSmall(requireCents(a) - requireCents(b)); }
inline Cents negateCents(Cents a) { return -requireCents(a); }
Cents centsTimesQuantity(Cents c, const DecimalArg& quantity);
Cents centsDividedBy(Cents c, const DecimalArg& divisor);
Cents centsPercent(Cents c, const DecimalArg& percent);
std::vector<Cents> apportionCents(Cents amount, const std::vector<DecimalArg>& weights);
std::string centsToText(Cents c);
double centsToSoles(Cents c);
std::string formatSoles(Cents c, std::string_view symbol = "S/");
int compareCents(Cents a, Cents b);

// The arithmetic runs on machine integers when the values are small enough, and on big
// integers otherwise; both give the same results. These are the big-integer forms alone.
namespace exact {
Cents centsFromSoles(double soles);
}

__extension__ using Int128 = __int128;

// Integer division rounded half away from zero on machine integers (b != 0).
inline Int128 divide_rounded_small(Int128 a, Int128 b) {
    Int128 q = a / b, r = a % b;
    if (r < 0) r = -r;
    const Int128 mb = b < 0 ? -b : b;
    if (2 * r >= mb) q += ((a < 0) != (b < 0)) ? -1 : 1;
    return q;
}
std::string formatDecimal(std::int64_t mantissa, int scale);

// a × b ÷ c rounded half away from zero, on 64 bits when the product fits, else on 128.
inline std::int64_t multiply_divide_rounded(std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t product;
    if (!__builtin_mul_overflow(a, b, &product)) {
        std::int64_t q = product / c, r = product % c;
        if (r < 0) r = -r;
        if (2 * r >= (c < 0 ? -c : c)) q += ((product < 0) != (c < 0)) ? -1 : 1;
        return q;
    }
    return static_cast<std::int64_t>(divide_rounded_small(Int128(a) * b, c));
}

// ---- Sale-level helpers: soles in, soles out, through céntimos -------------------------------

double sumSoles(std::span<const double> amounts);
double subtractSoles(double a, double b);
Cents compareSoles(double a, double b);  // the difference in céntimos
double solesTimesQuantity(double price, const DecimalArg& quantity);
double solesTimesQuantity(double price, double quantity);
double solesDividedBy(double amount, const DecimalArg& divisor);
std::string solesToText(double x);

}  // namespace tiquel::money
