/*
 * Checks the text forms that go into a document: the amount spelled in Spanish words, and the
 * number formats used in the XML. The spelling is tested against fixed rows and then against a
 * separate Python speller over many amounts. For the XML numbers, what matters as much as the
 * output is which inputs are refused with DeviceSigningUnsupported, because the device leaves
 * those documents to the service.
 */
#include "einvoice/document_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "run_tool.hpp"
#include "test_util.hpp"

using namespace tiquel::einvoice;
using tiquel::test::error_of;

namespace {

TEST(Legend, TheWordsOfTheAmount) {
    // The rows cover the irregular forms. Exactly 100 is CIEN but 101 is CIENTO UNO, a thousand is
    // MIL without UN while a million is UN MILLON, and 21 shortens to VEINTIUN before MIL and
    // MILLONES.
    const struct {
        tiquel::money::Cents cents;
        const char* words;
    } table[] = {
        {0, "SON: CERO CON 00/100 SOLES"},
        {100, "SON: UNO CON 00/100 SOLES"},
        {3100, "SON: TREINTA Y UNO CON 00/100 SOLES"},
        {10000, "SON: CIEN CON 00/100 SOLES"},
        {10150, "SON: CIENTO UNO CON 50/100 SOLES"},
        {2100000, "SON: VEINTIUN MIL CON 00/100 SOLES"},
        {3100000, "SON: TREINTA Y UN MIL CON 00/100 SOLES"},
        {100000, "SON: MIL CON 00/100 SOLES"},
        {100000000, "SON: UN MILLON CON 00/100 SOLES"},
        {250000000, "SON: DOS MILLONES QUINIENTOS MIL CON 00/100 SOLES"},
        {2100000000, "SON: VEINTIUN MILLONES CON 00/100 SOLES"},
        {99999999999999,
         "SON: NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE MILLONES NOVECIENTOS "
         "NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE CON 99/100 SOLES"},
        {1605, "SON: DIECISEIS CON 05/100 SOLES"},
    };
    for (const auto& row : table) EXPECT_EQ(legendInWords(row.cents), row.words) << row.cents;
    // This is one cent more than the largest amount in the table. The message gives the whole
    // soles, 1000000000000, not the cents passed in.
    EXPECT_EQ(error_of([] { legendInWords(100000000000000); }), "Numero fuera de rango para letras: 1000000000000");
    EXPECT_EQ(error_of([] { legendInWords(-1); }), "El importe en letras no admite negativos");
}

TEST(Legend, AgreesWithAnIndependentSpeller) {
    // The fixed seed gives the same amounts on each run, so a failure can be repeated.
    std::mt19937_64 random(20270102);
    std::vector<tiquel::money::Cents> amounts = {1, 99, 2100, 100100, 1000000, 100000100, 2000000000};
    for (int i = 0; i < 400; ++i) {
        // The number of digits is drawn first so that small amounts appear as often as large ones.
        // With 3 digits the limit is 1000 and the amount lies between 0 and 999.
        const int digits = 1 + static_cast<int>(random() % 13);
        tiquel::money::Cents limit = 1;
        for (int d = 0; d < digits; ++d) limit *= 10;
        amounts.push_back(static_cast<tiquel::money::Cents>(random() % static_cast<std::uint64_t>(limit)));
    }
    // All amounts go in one command, so the interpreter starts once. The script must print one
    // line per amount in the same order, since the loop below pairs them by position.
    std::string args;
    for (auto a : amounts) args += " " + std::to_string(a);
    const auto r = tiquel::test::run_tool(std::string("/usr/bin/python3 ") + TIQUEL_SOURCE_DIR +
                                          "/tests/tools/words_oracle.py" + args + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream lines(r.out);
    std::string expected;
    for (auto a : amounts) {
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(legendInWords(a), expected) << a;
    }
}

TEST(XmlNumbers, ShortestFormAndWhatTheDeviceLeavesToTheService) {
    const struct {
        const char* given;
        const char* written;
    } table[] = {{"12.50", "12.5"},
                 {"007", "7"},
                 {"0", "0"},
                 {"0.000", "0"},
                 {"2", "2"},
                 {"0.5", "0.5"},
                 {"10.1694915254", "10.1694915254"},
                 {"18.00", "18"},
                 {"0.001", "0.001"},
                 {"0.0001", "0.0001"},
                 {"12345678901234", "12345678901234"}};
    for (const auto& row : table) EXPECT_EQ(xmlNumber(row.given), row.written) << row.given;
    // Several refusals sit just past an accepted row: 0.0001 passes and 0.00001 does not, 14
    // digits pass and 15 do not. Digits on both sides of the point count, as 1234567890.12345
    // shows.
    const struct {
        const char* given;
        const char* refusal;
    } refused[] = {{"-1", "Monto negativo: -1"},
                   {"0.00001", "PHP escribiria 0.00001 con otra forma"},
                   {"123456789012345", "PHP escribiria 123456789012345 con otra forma"},
                   {"1234567890.12345", "PHP escribiria 1234567890.12345 con otra forma"},
                   {"1.12345678901", "Mas de 10 decimales: 1.12345678901"},
                   {"1,5", "Numero no valido: 1,5"}};
    for (const auto& row : refused) {
        // Only the type that hands the document over to the service is caught; another exception
        // escapes and fails the test.
        try {
            xmlNumber(row.given);
            ADD_FAILURE() << row.given;
        } catch (const DeviceSigningUnsupported& e) {
            EXPECT_STREQ(e.what(), row.refusal);
        }
    }
    // Amounts keep both decimals, where xmlNumber would shorten 12.50 to 12.5.
    EXPECT_EQ(xmlAmount(1250), "12.50");
}

}  // namespace
