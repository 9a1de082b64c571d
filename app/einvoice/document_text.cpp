/*
 * Writes amounts in Spanish words and numbers in the plain form the XML uses. `legendInWords`
 * splits an amount into soles and cents, and the helpers word the soles from the top down:
 * millions, then thousands, then groups of up to three digits. `xmlNumber` works on the text
 * itself, never through a double, and throws `DeviceSigningUnsupported` for forms it does not
 * write.
 */
#include "einvoice/document_text.hpp"

#include <array>
#include <cstdint>

#include "core/errors.hpp"

namespace tiquel::einvoice {

namespace {

// Indexed by the number itself. Entry 0 is never read, since `group_words` returns before it would
// need a word for zero.
constexpr std::array<const char*, 30> kUpTo29 = {
    "",           "UNO",        "DOS",        "TRES",         "CUATRO",      "CINCO",      "SEIS",
    "SIETE",      "OCHO",       "NUEVE",      "DIEZ",         "ONCE",        "DOCE",       "TRECE",
    "CATORCE",    "QUINCE",     "DIECISEIS",  "DIECISIETE",   "DIECIOCHO",   "DIECINUEVE", "VEINTE",
    "VEINTIUNO",  "VEINTIDOS",  "VEINTITRES", "VEINTICUATRO", "VEINTICINCO", "VEINTISEIS", "VEINTISIETE",
    "VEINTIOCHO", "VEINTINUEVE"};
// The first three are empty because numbers below 30 come from `kUpTo29`.
constexpr std::array<const char*, 10> kTens = {"",          "",        "",        "TREINTA", "CUARENTA",
                                               "CINCUENTA", "SESENTA", "SETENTA", "OCHENTA", "NOVENTA"};
constexpr std::array<const char*, 10> kHundreds = {
    "",           "CIENTO",      "DOSCIENTOS",  "TRESCIENTOS", "CUATROCIENTOS",
    "QUINIENTOS", "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS"};

// The words of 1 to 999; `short_form` for a group before "MIL" or "MILLONES" (UN, VEINTIUN).
std::string group_words(int n, bool short_form) {
    // Only the exact hundred is CIEN; 101 takes CIENTO from the table and becomes "CIENTO UNO".
    if (n == 100) return "CIEN";
    std::string out;
    if (n >= 100) out = kHundreds[static_cast<std::size_t>(n / 100)];
    const int rest = n % 100;
    if (rest == 0) return out;
    if (!out.empty()) out += ' ';
    if (rest < 30) {
        if (short_form && rest == 1) return out + "UN";
        if (short_form && rest == 21) return out + "VEINTIUN";
        return out + kUpTo29[static_cast<std::size_t>(rest)];
    }
    out += kTens[static_cast<std::size_t>(rest / 10)];
    if (rest % 10 == 0) return out;
    // 31 is "TREINTA Y UNO" at the end of a number but "TREINTA Y UN" before MIL or MILLONES.
    return out + " Y " + (short_form && rest % 10 == 1 ? "UN" : kUpTo29[static_cast<std::size_t>(rest % 10)]);
}

std::string thousands_words(int n, bool short_form) {
    std::string out;
    // One thousand is plain "MIL", without UN; 21,000 is "VEINTIUN MIL". Expects n below
    // 1,000,000, so that the thousands still fit one group.
    if (n >= 1000) out = n / 1000 == 1 ? "MIL" : group_words(n / 1000, true) + " MIL";
    if (n % 1000) out += (out.empty() ? "" : " ") + group_words(n % 1000, short_form);
    return out;
}

// Works in two halves of six digits: 21,000,021 gives 21 millions and a rest of 21, hence
// "VEINTIUN MILLONES VEINTIUNO". A rest of zero adds nothing, not even a space.
std::string integer_words(std::int64_t n) {
    if (n == 0) return "CERO";
    std::string out;
    const std::int64_t millions = n / 1'000'000;
    if (millions == 1) out = "UN MILLON";
    if (millions > 1) out = thousands_words(static_cast<int>(millions), true) + " MILLONES";
    if (const int rest = static_cast<int>(n % 1'000'000); rest)
        out += (out.empty() ? "" : " ") + thousands_words(rest, false);
    return out;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string legendInWords(money::Cents amount) {
    if (amount < 0) throw UserError("El importe en letras no admite negativos");
    const std::int64_t soles = amount / 100;
    // The limit keeps the millions at 999,999 or less, the largest count `thousands_words` can
    // word.
    if (soles > 999'999'999'999) throw UserError("Numero fuera de rango para letras: " + std::to_string(soles));
    const int cents = static_cast<int>(amount % 100);
    // Cents stay as two digits: 100005 cents give "SON: MIL CON 05/100 SOLES".
    return "SON: " + integer_words(soles) + " CON " + (cents < 10 ? "0" : "") + std::to_string(cents) + "/100 SOLES";
}

std::string xmlAmount(money::Cents amount) { return money::centsToText(amount); }

std::string xmlNumber(std::string_view text) {
    const std::string shown(text);
    if (!text.empty() && text.front() == '-') throw DeviceSigningUnsupported("Monto negativo: " + shown);
    const auto point = text.find('.');
    std::string whole(text.substr(0, point));
    std::string fraction(point == std::string_view::npos ? std::string_view() : text.substr(point + 1));
    // One side of the point may be empty (".5" becomes "0.5"), but not both. The digit test also
    // turns away signs, exponents and a second point.
    if ((whole.empty() && fraction.empty()) || !std::all_of(whole.begin(), whole.end(), digit) ||
        !std::all_of(fraction.begin(), fraction.end(), digit))
        throw DeviceSigningUnsupported("Numero no valido: " + shown);
    while (whole.size() > 1 && whole.front() == '0') whole.erase(whole.begin());
    if (whole.empty()) whole = "0";
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // Counted after the trailing zeros are gone, so "1.500000000000" passes as "1.5".
    if (fraction.size() > 10) throw DeviceSigningUnsupported("Mas de 10 decimales: " + shown);
    // The service's own writer turns these into other forms (exponents): the device leaves them to it.
    const bool below_one = whole == "0";
    // Below 1, the zeros after the point do not count as significant digits: "0.00012" has three
    // zeros and two significant digits and passes, while "0.00001" has four zeros and is refused.
    // The search finds nothing only when the fraction is empty.
    const std::size_t zeros = below_one ? fraction.find_first_not_of('0') : 0;
    const std::size_t significant =
        below_one ? (zeros == std::string::npos ? 0 : fraction.size() - zeros) : whole.size() + fraction.size();
    if (whole.size() > 14 || significant > 14 || (below_one && !fraction.empty() && zeros > 3))
        throw DeviceSigningUnsupported("PHP escribiria " + shown + " con otra forma");
    return fraction.empty() ? whole : whole + "." + fraction;
}

}  // namespace tiquel::einvoice
