/*
 * Carries out exact decimal and céntimo arithmetic behind functions that take doubles and texts.
 * Inputs become a DecimalValue through parseDecimal or decimalFromNumber, are combined as
 * integers, and are rounded by divideRounded before toNumber or formatDecimal turns them back. The
 * céntimo functions build on that layer: soles become whole céntimos first, are range-checked, and
 * are converted back at the end. Some functions try a machine-number shortcut and fall back to big
 * integers when its conditions fail. Unreadable decimals and out-of-range amounts throw UserError,
 * while the rounding helpers on doubles answer NaN for non-finite input.
 */
#include "money/money.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "core/errors.hpp"
#include "core/numbers.hpp"

namespace tiquel::money {
namespace {

const double kNaN = std::nan("");

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

BigInt abs_big(const BigInt& v) { return v < 0 ? BigInt(-v) : v; }

// The common scale of several decimals, at least `places`.
int common_scale(std::span<const DecimalValue> values, int places) {
    int scale = places;
    for (const auto& v : values) scale = std::max(scale, v.scale);
    return scale;
}

BigInt widen(const DecimalValue& d, int scale) { return d.mantissa * pow10(scale - d.scale); }

// The same text rules the user-typed numbers share: first comma as point, one trailing point off.
std::string tidy_typed(std::string_view text) {
    std::string t(trim(text));
    // Just the first comma changes, so "1,50" reads as 1.50, while "1,234.5" becomes "1.234.5" and
    // fails the digit checks of the callers.
    if (const auto comma = t.find(','); comma != std::string::npos) t[comma] = '.';
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

}  // namespace

// ---- Decimal layer ----------------------------------------------------------------------

DecimalArg::DecimalArg(double number) : value_(decimalFromNumber(number)) {}
DecimalArg::DecimalArg(std::string_view text) : value_(parseDecimal(text)) {}

// Splits at the first point and demands digits on both sides of it, so ".5", "5." and "" are
// refused while "+5.0" passes. The fraction's length sets the scale: "-1.50" becomes mantissa -150
// at scale 2, trailing zero kept.
DecimalValue parseDecimal(std::string_view text) {
    std::string_view t = trim(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    const auto point = t.find('.');
    const std::string_view whole = t.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    if (!all_digits(whole) || (point != std::string_view::npos && !all_digits(fraction))) {
        throw UserError("Decimal invalido: " + quoted(text));
    }
    if (fraction.size() > static_cast<std::size_t>(kMaxScale)) throw UserError("Demasiados decimales: " + quoted(text));
    DecimalValue d;
    // Leading zeros would make the big-integer parser read the digits as octal.
    std::string digits = std::string(whole) + std::string(fraction);
    // For text made of zeros find_first_not_of returns npos, so the min keeps one "0" and the
    // parsers below still get a digit to read.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() <= 18) {
        d.mantissa = std::stoll(digits);
    } else {
        d.mantissa = BigInt(digits);
    }
    d.scale = static_cast<int>(fraction.size());
    if (negative) d.mantissa = -d.mantissa;
    return d;
}

// Works from the shortest digits that read back as x, not from its binary expansion: 1.005 becomes
// 1005 at scale 3, though the double itself lies slightly below that. Later rounding of halves
// therefore follows the number as it is written.
DecimalValue decimalFromNumber(double x) {
    if (!std::isfinite(x)) throw UserError("Numero no finito: " + core::js_number_text(x));
    DecimalValue d;
    if (x == 0) return d;
    const auto digits = core::shortest_digits(x);
    const int k = static_cast<int>(digits.digits.size());
    const int scale = k - digits.point;  // decimals of the exact text
    if (k <= 18) {
        d.mantissa = std::stoll(digits.digits);
    } else {
        d.mantissa = BigInt(digits.digits);
    }
    // A negative scale stands for zeros before the point that the digits leave out: 1200 has
    // digits "12" and scale -2, so the mantissa becomes 12 * 100 at scale 0.
    if (scale < 0) {
        d.mantissa *= pow10(-scale);
        d.scale = 0;
    } else if (scale > kMaxScale) {
        d.mantissa = divideRounded(d.mantissa, pow10(scale - kMaxScale));
        d.scale = kMaxScale;
    } else {
        d.scale = scale;
    }
    if (digits.negative) d.mantissa = -d.mantissa;
    return d;
}

BigInt pow10(int n) {
    if (n < 0) throw UserError("Exponente invalido: " + std::to_string(n));
    static const std::vector<BigInt> small = [] {
        std::vector<BigInt> p(64);
        p[0] = 1;
        for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
        return p;
    }();
    if (static_cast<std::size_t>(n) < small.size()) return small[static_cast<std::size_t>(n)];
    BigInt r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

// Rounds half away from zero by working on magnitudes and putting the sign back last: for -5 / 2
// the quotient is 2 with remainder 1, 2 * 1 >= 2 lifts it to 3, and the result is -3.
BigInt divideRounded(const BigInt& a, const BigInt& b) {
    if (b == 0) throw UserError("Division por cero");
    const BigInt ma = abs_big(a), mb = abs_big(b);
    BigInt q = ma / mb;
    const BigInt r = ma % mb;
    if (2 * r >= mb) ++q;
    return ((a < 0) != (b < 0)) ? BigInt(-q) : q;
}

// Returns the value as a count of 10^-places. Adding places is exact, and dropping them rounds:
// 1.005 at two places is 1005 / 10, which gives 101.
BigInt rescale(const DecimalValue& d, int places) {
    if (places >= d.scale) return d.mantissa * pow10(places - d.scale);
    return divideRounded(d.mantissa, pow10(d.scale - places));
}

std::string formatDecimal(std::int64_t mantissa, int scale) {
    const bool negative = mantissa < 0;
    // Magnitude as unsigned: -2^63 has no positive int64.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(mantissa) : static_cast<std::uint64_t>(mantissa);
    char digits[24];
    const auto n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    // Written into a buffer first: short results then stay in the string's own storage.
    char buf[64];
    char* p = buf;
    if (negative) *p++ = '-';
    if (scale <= 0) {
        p = std::copy(digits, digits + n, p);
    } else if (n > scale) {
        p = std::copy(digits, digits + n - scale, p);
        *p++ = '.';
        p = std::copy(digits + n - scale, digits + n, p);
    } else {
        *p++ = '0';
        *p++ = '.';
        p = std::fill_n(p, scale - n, '0');
        p = std::copy(digits, digits + n, p);
    }
    return std::string(buf, p);
}

std::string formatDecimal(const BigInt& mantissa, int scale) {
    const bool negative = mantissa < 0;
    std::string digits = abs_big(mantissa).str();
    if (scale > 0) {
        if (digits.size() <= static_cast<std::size_t>(scale)) {
            digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    }
    return (negative ? "-" : "") + digits;
}

double toNumber(const DecimalValue& d) {
    // Up to 2^53 the mantissa and 10^0..10^22 are exact doubles, and one division rounds their
    // exact quotient to the nearest double: the same double strtod reads from the text.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (d.scale >= 0 && d.scale <= 22 && d.mantissa >= -kExact && d.mantissa <= kExact)
        return static_cast<double>(static_cast<std::int64_t>(d.mantissa)) / kPowers[d.scale];
    // strtod rounds the exact decimal text correctly, as JavaScript's Number() does.
    return std::strtod(formatDecimal(d.mantissa, d.scale).c_str(), nullptr);
}

std::string numberText(double x) { return core::js_number_text(x); }

// Rounding follows the number's shortest text, so roundTo(1.005, 2) is 1.01, where multiplying the
// double by 100 and rounding would give 1.
double roundTo(double x, int places) {
    if (!std::isfinite(x)) return kNaN;
    return toNumber({rescale(decimalFromNumber(x), places), places});
}

namespace {

// The exact decimal of `x` as a count of 10^-places when it has no more decimals than that:
// below 2^30 two such decimals are distinct doubles, so the double nearest to k/10^places
// has that decimal as its shortest text.
bool fixed_point(double x, int places, std::int64_t& k) {
    static constexpr double kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    // The negated comparison also turns NaN away. The limit keeps x * 10^6 below about 1.1e15,
    // inside the range where doubles hold whole numbers exactly.
    if (places < 0 || places > 6 || !(std::fabs(x) < 1073741824.0)) return false;
    const double scaled = std::nearbyint(x * kScales[places]);
    // Dividing back is the test: at two places 1.1 gives 110, and 110 / 100 is 1.1 again, but
    // 0.125 gives 12, and 0.12 differs, so that value has to go the exact way.
    if (scaled / kScales[places] != x) return false;
    k = static_cast<std::int64_t>(scaled);
    return true;
}

}  // namespace

double sumRounded(std::span<const double> values, int places) {
    // Amounts and quantities with no more decimals than asked add up exactly as integers,
    // and dividing by an exact power of ten gives the nearest double, as the text would.
    if (values.size() <= 1024) {
        // With at most 1024 terms, each under 2^30 * 10^6, the total stays below about 1.1e18 and
        // fits 64 bits.
        std::int64_t total = 0, k = 0;
        bool simple = true;
        for (double v : values) {
            if (!fixed_point(v, places, k)) {
                simple = false;
                break;
            }
            total += k;
        }
        if (simple) {
            static constexpr double kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
            return static_cast<double>(total) / kScales[places];
        }
    }
    std::vector<DecimalValue> decimals;
    decimals.reserve(values.size());
    for (double v : values) {
        if (!std::isfinite(v)) return kNaN;
        decimals.push_back(decimalFromNumber(v));
    }
    // The terms are added at the finest scale present and rounded once at the end: 0.004 + 0.004
    // at two places is 0.008, so 0.01, where rounding each term first would give 0.
    const int scale = common_scale(decimals, places);
    BigInt total = 0;
    for (const auto& d : decimals) total += widen(d, scale);
    return toNumber({rescale({total, scale}, places), places});
}

double subtractRounded(double a, double b, int places) {
    const double pair[] = {a, -b};
    return sumRounded(pair, places);
}

namespace {

// The scales add up: 1.5 * 0.25 is 15 * 25 = 375 at scale 3, and two places ask for 375 / 10,
// rounded to 38, that is 0.38. With fewer decimals than asked, zeros are appended and nothing is
// rounded.
BigInt product_at(const DecimalValue& a, const DecimalValue& b, int places) {
    const BigInt m = a.mantissa * b.mantissa;
    const int scale = a.scale + b.scale;
    return scale >= places ? divideRounded(m, pow10(scale - places)) : BigInt(m * pow10(places - scale));
}

// Both scales move into whole factors so that one division does the rounding: 1 / 0.3 at two
// places is (1 * 10^3) / (3 * 10^0) = 333, that is 3.33. A zero divisor makes divideRounded throw,
// so quotientRounded answers 0 beforehand.
BigInt quotient_at(const DecimalValue& a, const DecimalValue& b, int places) {
    return divideRounded(a.mantissa * pow10(b.scale + places), b.mantissa * pow10(a.scale));
}

}  // namespace

double multiplyRounded(double a, double b, int places) {
    if (!std::isfinite(a) || !std::isfinite(b)) return kNaN;
    return toNumber({product_at(decimalFromNumber(a), decimalFromNumber(b), places), places});
}

double quotientRounded(double a, double b, int places) {
    if (!std::isfinite(a) || !std::isfinite(b)) return kNaN;
    if (b == 0) return 0;
    return toNumber({quotient_at(decimalFromNumber(a), decimalFromNumber(b), places), places});
}

double percentOf(double part, double whole, int places) {
    if (!std::isfinite(part) || !std::isfinite(whole)) return kNaN;
    return quotientRounded(multiplyRounded(part, 100, 12), whole, places);
}

// The form is checked by hand before strtod, which would also accept "1e3", "0x10" or "inf". A
// missing whole part is allowed here, unlike in parseDecimal: ",5" gives 0.5 and "5." gives 5,
// while "" and "." give NaN.
double parseUserNumber(std::string_view text) {
    const std::string t = tidy_typed(text);
    std::string_view body = t;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    const auto point = body.find('.');
    bool ok;
    if (point == std::string_view::npos) {
        ok = all_digits(body);
    } else {
        ok = all_digits(body.substr(point + 1)) && (point == 0 || all_digits(body.substr(0, point)));
    }
    return ok ? std::strtod(t.c_str(), nullptr) : kNaN;
}

double parseUserNumberOrZero(std::string_view text) {
    const double v = parseUserNumber(text);
    return std::isnan(v) ? 0 : v;
}

// Keeps trailing zeros, so 1.5 at two places is "1.50". A negative that rounds to nothing loses
// its sign, because the mantissa is then plain 0: -0.001 gives "0.00".
std::string toFixedText(double x, int places) {
    if (!std::isfinite(x)) return core::js_number_text(x);
    return formatDecimal(rescale(decimalFromNumber(x), places), places);
}

std::string normaliseDecimalText(std::string_view text) {
    DecimalValue d;
    try {
        d = parseDecimal(text);
    } catch (const UserError&) {
        return std::string(trim(text));
    }
    // The scale check ends the loop for zero, whose mantissa divides by ten without end, and
    // protects the zeros of whole numbers: "100" stays "100" while "1.500" becomes "1.5".
    while (d.scale > 0 && d.mantissa % 10 == 0) {
        d.mantissa /= 10;
        --d.scale;
    }
    return formatDecimal(d.mantissa, d.scale);
}

bool decimalEquals(std::string_view a, std::string_view b) {
    const DecimalValue da = parseDecimal(a), db = parseDecimal(b);
    const int scale = std::max(da.scale, db.scale);
    return widen(da, scale) == widen(db, scale);
}

// ---- Céntimos layer ---------------------------------------------------------------------

void throwInvalidCents(Cents value) { throw UserError("Centimos invalidos: " + std::to_string(value)); }
void throwUnsafeCents() { throw UserError("Monto fuera del rango seguro de centimos"); }

Cents checkedCents(const BigInt& value) {
    if (value > kMaxSafeCents || value < -kMaxSafeCents) throw UserError("Monto fuera del rango seguro de centimos");
    return static_cast<Cents>(value);
}

// Refuses a third decimal instead of rounding it, even when it is a zero: "S/ 1.5" gives 15 * 10 =
// 150, but "1.500" throws. That check also keeps the exponent 2 - d.scale from going negative.
Cents centsFromText(std::string_view text) {
    std::string_view t = trim(text);
    if (t.substr(0, 2) == "S/") {
        t.remove_prefix(2);
        t = trim(t);
    }
    const DecimalValue d = parseDecimal(t);
    if (d.scale > 2) throw UserError("Monto con mas de 2 decimales: " + quoted(text));
    return checkedCents(d.mantissa * pow10(2 - d.scale));
}

Cents exact::centsFromSoles(double soles) { return checkedCents(rescale(decimalFromNumber(soles), 2)); }

Cents centsFromSoles(double soles) {
    // Below 2^40 soles two amounts a céntimo apart are distinct doubles, so a number that is
    // the double of k/100 has k/100 as its shortest text: no rounding is left to do.
    if (std::isfinite(soles) && std::fabs(soles) < 1099511627776.0) {
        // nearbyint removes the binary error of the multiplication and the division confirms the
        // guess. For 0.125 it gives 12, 0.12 differs, and exact::centsFromSoles rounds the amount
        // to 13.
        const double k = std::nearbyint(soles * 100);
        if (k / 100 == soles) return static_cast<Cents>(k);
    }
    return exact::centsFromSoles(soles);
}

Cents safeCents(double soles) { return std::isfinite(soles) ? centsFromSoles(soles) : 0; }

// Answers 0 for text it cannot read, where centsFromText throws, and rounds extra decimals:
// "2,345" is read as 2.345 and gives 2.35. A leading '+' counts as unreadable.
double solesFromEnteredAmount(std::string_view text) {
    std::string t = tidy_typed(text);
    if (t.rfind("-.", 0) == 0) {
        t.insert(1, "0");
    } else if (t.rfind(".", 0) == 0) {
        t.insert(0, "0");
    }
    std::string_view body = t;
    if (!body.empty() && body.front() == '-') body.remove_prefix(1);
    const auto point = body.find('.');
    const bool ok = point == std::string_view::npos
                        ? all_digits(body)
                        : all_digits(body.substr(0, point)) && all_digits(body.substr(point + 1));
    if (!ok) return 0;
    DecimalValue d;
    try {
        d = parseDecimal(t);
    } catch (const UserError&) {  // more than 20 decimals
        return toNumber({rescale(decimalFromNumber(std::strtod(t.c_str(), nullptr)), 2), 2});
    }
    return toNumber({rescale(d, 2), 2});
}

Cents sumCents(std::span<const Cents> amounts) {
    // Each term is below 2^53, so a 64-bit total cannot overflow before 1024 terms.
    if (amounts.size() < 1024) {
        Cents total = 0;
        for (Cents c : amounts) total += requireCents(c);
        return checkedSmall(total);
    }
    BigInt total = 0;
    for (Cents c : amounts) total += requireCents(c);
    return checkedCents(total);
}

// The quantity stays exact until the single rounding: 150 céntimos times 0.333 is 150 * 333 / 1000
// = 49.95, so 50.
Cents centsTimesQuantity(Cents c, const DecimalArg& quantity) {
    const auto& q = quantity.value();
    return checkedCents(divideRounded(BigInt(requireCents(c)) * q.mantissa, pow10(q.scale)));
}

Cents centsDividedBy(Cents c, const DecimalArg& divisor) {
    const auto& q = divisor.value();
    return checkedCents(divideRounded(BigInt(requireCents(c)) * pow10(q.scale), q.mantissa));
}

// The rate's scale and the percent's 100 go into one divisor: 15 percent of 1250 is 18750 / 100 =
// 187.5, so 188.
Cents centsPercent(Cents c, const DecimalArg& percent) {
    const auto& p = percent.value();
    return checkedCents(divideRounded(BigInt(requireCents(c)) * p.mantissa, 100 * pow10(p.scale)));
}

// Hands out whole céntimos by largest remainder, so the parts add up to `amount` exactly. For 1000
// with weights 20 and 40 the floors are 333 and 666 with remainders 20 and 40 over 60; the céntimo
// left goes to the second, giving 333 and 667. A negative amount is split by magnitude and gets
// its sign back at the end.
std::vector<Cents> apportionCents(Cents amount, const std::vector<DecimalArg>& weights) {
    if (weights.empty()) throw UserError("No hay partes para repartir");
    requireCents(amount);
    int scale = 0;
    for (const auto& w : weights) scale = std::max(scale, w.value().scale);
    std::vector<BigInt> w;
    w.reserve(weights.size());
    for (const auto& weight : weights) {
        if (weight.value().mantissa < 0) throw UserError("Los pesos del reparto no pueden ser negativos");
        w.push_back(widen(weight.value(), scale));
    }
    // Weights that are all zero would make `total` zero and the division below fail; equal weights
    // of 1 share evenly instead.
    if (std::all_of(w.begin(), w.end(), [](const BigInt& v) { return v == 0; })) std::fill(w.begin(), w.end(), 1);
    const BigInt total = std::accumulate(w.begin(), w.end(), BigInt(0));
    const BigInt magnitude = amount < 0 ? BigInt(-amount) : BigInt(amount);

    std::vector<BigInt> shares(w.size()), remainders(w.size());
    BigInt handed = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const BigInt product = magnitude * w[i];
        shares[i] = product / total;
        remainders[i] = product % total;
        handed += shares[i];
    }
    std::vector<std::size_t> order(w.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable sorting gives ties to the earlier part: 100 over three equal weights becomes 34, 33
    // and 33.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    BigInt left = magnitude - handed;
    // What is left equals the sum of the remainders over `total`, which is less than the number of
    // non-zero remainders. One pass is therefore enough, and a part of weight zero gets nothing.
    for (std::size_t k = 0; left > 0; k = (k + 1) % order.size(), --left) shares[order[k]] += 1;

    std::vector<Cents> out;
    out.reserve(shares.size());
    for (const auto& s : shares) out.push_back(checkedCents(amount < 0 ? BigInt(-s) : s));
    return out;
}

std::string centsToText(Cents c) { return formatDecimal(static_cast<std::int64_t>(requireCents(c)), 2); }

// c is exact as a double and the division is correctly rounded: the nearest double to c/100.
double centsToSoles(Cents c) { return static_cast<double>(requireCents(c)) / 100; }

std::string formatSoles(Cents c, std::string_view symbol) {
    const std::string amount = centsToText(c < 0 ? -c : c);
    return (c < 0 ? "-" : "") + std::string(symbol) + " " + amount;
}

int compareCents(Cents a, Cents b) { return a < b ? -1 : (a > b ? 1 : 0); }

// ---- Sale-level helpers -----------------------------------------------------------------

double sumSoles(std::span<const double> amounts) {
    // Amounts are rounded to céntimos before adding, unlike in sumRounded: 0.004 + 0.004 gives 0
    // here. Non-finite amounts count as 0.
    std::vector<Cents> cents;
    cents.reserve(amounts.size());
    for (double a : amounts) cents.push_back(safeCents(a));
    return centsToSoles(sumCents(cents));
}

double subtractSoles(double a, double b) { return centsToSoles(subtractCents(safeCents(a), safeCents(b))); }

Cents compareSoles(double a, double b) { return subtractCents(safeCents(a), safeCents(b)); }

// The price is rounded to céntimos before multiplying: 0.125 becomes 13, so 8 of them cost 1.04,
// not 1.00.
double solesTimesQuantity(double price, const DecimalArg& quantity) {
    return centsToSoles(centsTimesQuantity(safeCents(price), quantity));
}

double solesTimesQuantity(double price, double quantity) {
    // A whole quantity leaves nothing to round.
    if (std::fabs(quantity) <= 1e6 && quantity == std::nearbyint(quantity)) {
        const Cents c = requireCents(safeCents(price));
        // Checked as a double first, so the product of the integers cannot overflow.
        const double product = static_cast<double>(c) * quantity;
        if (std::fabs(product) > static_cast<double>(kMaxSafeCents)) throwUnsafeCents();
        return centsToSoles(c * static_cast<Cents>(quantity));
    }
    return solesTimesQuantity(price, DecimalArg(quantity));
}

double solesDividedBy(double amount, const DecimalArg& divisor) {
    return centsToSoles(centsDividedBy(safeCents(amount), divisor));
}

std::string solesToText(double x) { return centsToText(safeCents(x)); }

}  // namespace tiquel::money
