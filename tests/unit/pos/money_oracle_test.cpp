// The engine against an oracle that did not come from our code: Python's decimal module,
// on thousands of generated cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "money/igv.hpp"
#include "money/money.hpp"

using namespace tiquel::money;

using Json = nlohmann::json;

namespace {

// Amounts as shops have them: up to 4 decimals, some of the awkward binary ones.
double random_amount(std::mt19937_64& rng, bool allow_negative = true) {
    // Each test of kind below draws afresh, so the choices are independent: the second special
    // form can replace the first, and the sign is decided separately, negative about one time in
    // five.
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<long> units(0, 2'000'000);
    std::uniform_int_distribution<int> places(0, 4);
    const int p = places(rng);
    // The number of places sets the size too: up to 2,000,000 with none, up to 200 with four.
    double v = double(units(rng)) / std::pow(10.0, p);
    if (kind(rng) == 0) v = 0.1 * double(units(rng) % 1000) + 0.2;  // 0.30000000000000004 and friends
    if (kind(rng) == 1) v = double(units(rng) % 1000) + 0.005;      // exact halves in decimal text
    if (allow_negative && kind(rng) < 2) v = -v;
    return v;
}

// Sends the cases through the Python script as one JSON document per line and reads the answers
// back the same way. Answers carry no identifier, so the caller pairs them with cases by position
// and the script must keep the order.
std::vector<Json> run_oracle(const std::vector<Json>& cases) {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/tiquel-oracle-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    const std::string in = std::string(dir) + "/in.jsonl", out = std::string(dir) + "/out.jsonl";
    {
        // The enclosing block closes the stream, which flushes the cases to disk before the
        // command below reads them.
        std::ofstream f(in);
        for (const auto& c : cases) f << c.dump() << "\n";
    }
    const std::string command = std::string("/usr/bin/python3 ") + TIQUEL_ORACLE + " < " + in + " > " + out;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("el oraculo fallo");
    std::vector<Json> answers;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) answers.push_back(Json::parse(line));
    // The files go first because a directory can be removed only once it is empty.
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(dir);
    return answers;
}

}  // namespace

TEST(MoneyOracle, AgreesWithPythonsDecimal) {
    // A fixed seed makes a failing case come back on the next run. Adding or moving a draw changes
    // the cases that follow it.
    std::mt19937_64 rng(20261213);
    std::uniform_int_distribution<int> places(0, 4), count(1, 8), percent(0, 3);
    std::vector<Json> cases;
    // Each round adds one case for each of seven operations, 4200 in total, which the count at the
    // end expects.
    for (int i = 0; i < 600; ++i) {
        Json values = Json::array();
        for (int k = count(rng); k > 0; --k) values.push_back(random_amount(rng));
        cases.push_back({{"op", "sum"}, {"values", values}, {"places", places(rng)}});
        cases.push_back(
            {{"op", "multiply"}, {"a", random_amount(rng)}, {"b", random_amount(rng)}, {"places", places(rng)}});
        double b = random_amount(rng);
        // Division by zero is left out of the comparison, because quotientRounded answers it with
        // a convention of its own, 0.
        if (b == 0) b = 3;
        cases.push_back({{"op", "quotient"}, {"a", random_amount(rng)}, {"b", b}, {"places", places(rng)}});
        cases.push_back({{"op", "round"}, {"x", random_amount(rng)}, {"places", places(rng)}});
        const char* rates[] = {"18", "10.5", "8", "0"};
        // The cast comes before the subtraction because rng() is unsigned; without it the negative
        // half of the range would wrap around.
        cases.push_back(
            {{"op", "split"}, {"amount", Cents(rng() % 10'000'000) - 5'000'000}, {"rate", rates[percent(rng)]}});
        Json weights = Json::array();
        for (int k = count(rng); k > 0; --k) {
            // About a quarter of the weights are zero, so a list can be all zeros, where the
            // shares have to be equal. The digits after the point are not padded: a draw of 7
            // gives .7, not .07.
            weights.push_back(rng() % 4 == 0 ? std::string("0")
                                             : std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100));
        }
        cases.push_back({{"op", "apportion"}, {"amount", Cents(rng() % 200000) - 100000}, {"weights", weights}});
        cases.push_back({{"op", "times"},
                         {"cents", Cents(rng() % 100000)},
                         {"quantity", std::to_string(rng() % 1000) + "." + std::to_string(rng() % 1000)}});
    }
    const auto answers = run_oracle(cases);
    // Stops here on a mismatch, since the loop below indexes both lists with the same position.
    ASSERT_EQ(answers.size(), cases.size());
    int checked = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json& c = cases[i];
        const Json& expected = answers[i];
        const std::string op = c["op"];
        // The expected value travels as decimal text and is read with strtod, giving the nearest
        // double. The comparison is exact, with no tolerance.
        const auto number = [&](double got) {
            EXPECT_EQ(got, std::strtod(expected.get<std::string>().c_str(), nullptr)) << c.dump() << " -> " << expected;
        };
        if (op == "sum") {
            const auto values = c["values"].get<std::vector<double>>();
            number(sumRounded(values, c["places"]));
        } else if (op == "multiply") {
            number(multiplyRounded(c["a"], c["b"], c["places"]));
        } else if (op == "quotient") {
            number(quotientRounded(c["a"], c["b"], c["places"]));
        } else if (op == "round") {
            number(roundTo(c["x"], c["places"]));
        } else if (op == "split") {
            const IgvSplit s = splitIgv(c["amount"].get<Cents>(), c["rate"].get<std::string>());
            EXPECT_EQ(s.base, expected[0].get<Cents>()) << c.dump();
            EXPECT_EQ(s.igv, expected[1].get<Cents>()) << c.dump();
            // Checked apart from the oracle: rounding must not gain or lose a cent between base
            // and tax.
            EXPECT_EQ(s.base + s.igv, c["amount"].get<Cents>());
        } else if (op == "apportion") {
            std::vector<DecimalArg> weights;
            // Weights are passed on as text, so they keep their exact decimal value.
            for (const auto& w : c["weights"]) weights.emplace_back(w.get<std::string>());
            const auto shares = apportionCents(c["amount"], weights);
            // Compares the shares in order, so it also fixes which part receives the leftover
            // cents.
            EXPECT_EQ(Json(shares), expected) << c.dump();
            Cents total = 0;
            for (auto s : shares) total += s;
            EXPECT_EQ(total, c["amount"].get<Cents>());
        } else if (op == "times") {
            EXPECT_EQ(centsTimesQuantity(c["cents"].get<Cents>(), c["quantity"].get<std::string>()),
                      expected.get<Cents>())
                << c.dump();
        }
        ++checked;
    }
    EXPECT_EQ(checked, 4200);
}

TEST(MoneyProperties, DocumentsAlwaysAddUp) {
    std::mt19937_64 rng(7);
    for (int doc = 0; doc < 500; ++doc) {
        std::vector<ItemAmounts> items;
        for (int k = int(rng() % 20) + 1; k > 0; --k) {
            const double price = double(rng() % 50000) / 100;
            // Quantities run from 0.001 to 5 in whole thousandths.
            const double quantity = double(rng() % 5000 + 1) / 1000;
            const double gross = solesTimesQuantity(price, quantity);
            // About a third of the items get a discount of 0 to 49 % of the gross, rounded to
            // cents, so it cannot exceed the gross. The subtotal stored below is already net of
            // it.
            const double discount = rng() % 3 == 0 ? roundTo(gross * double(rng() % 50) / 100, 2) : 0.0;
            items.push_back({price, quantity, subtractSoles(gross, discount), discount});
        }
        const SaleTotals t = saleTotalsFromItems(items, doc % 2 ? "18" : "10.5");
        // Added up in cents because the sum of two soles doubles may differ from the total in its
        // last bit.
        EXPECT_EQ(safeCents(t.subtotalAmount) + safeCents(t.taxAmount), safeCents(t.totalAmount));
        Cents sum = 0;
        for (const auto& item : items) sum += safeCents(item.subtotal);
        EXPECT_EQ(safeCents(t.totalAmount), sum);  // the total is the sum of the line subtotals
        for (const auto& line : t.lines) EXPECT_EQ(line.taxableValue + line.igv, line.grossAmount - line.discount);
    }
}

TEST(MoneyFastPath, DecimalsBecomeTheDoubleTheirTextReads) {
    std::mt19937_64 rng(53);
    const BigInt limit = BigInt(1) << 53;
    for (int i = 0; i < 50000; ++i) {
        // Every scale the fast way takes and some beyond it, mantissas of every length up to
        // and just past 2^53, where the text decides again.
        const int scale = int(rng() % 26);
        // The random shift of 0 to 63 bits varies the length of the mantissa; an unshifted draw
        // would nearly always be close to 64 bits.
        BigInt m = BigInt(rng() >> (rng() % 64));
        // Every seventh mantissa falls within two of 2^53, the point beyond which a double can no
        // longer hold every integer.
        if (i % 7 == 0) m = limit + int(rng() % 5) - 2;
        if (i % 2) m = -m;
        const DecimalValue d{m, scale};
        ASSERT_EQ(toNumber(d), std::strtod(formatDecimal(m, scale).c_str(), nullptr)) << m << "e-" << scale;
    }
}

TEST(MoneyFastPath, MachineIntegersAgreeWithBigIntegers) {
    std::mt19937_64 rng(99);
    const std::vector<std::string> rates = {"18", "10.5", "0", "8", "17.99", "0.01", "12.125"};
    for (int i = 0; i < 20000; ++i) {
        // Amounts of every size a shop meets and far beyond, some with more than 2 decimals.
        const double magnitude = std::pow(10.0, double(rng() % 15) - 2);
        double soles = double(rng() % 1'000'000) / 1'000'000 * magnitude;
        if (i % 3 == 0) soles = std::round(soles * 100) / 100;
        if (i % 2) soles = -soles;
        ASSERT_EQ(centsFromSoles(soles), exact::centsFromSoles(soles)) << soles;

        const Cents cents = Cents(rng() % 2'000'000'000'000) - 1'000'000'000'000;
        const std::string& rate = rates[rng() % rates.size()];
        // The functions in exact are the reference, and any difference in a single cent stops the
        // test at once.
        const IgvSplit fast = splitIgv(cents, rate), big = exact::splitIgv(cents, rate);
        ASSERT_EQ(fast.base, big.base) << cents << " " << rate;
        ASSERT_EQ(fast.igv, big.igv);
        // Covers both the taxed price, which is divided by the rate, and the untaxed one, which is
        // not.
        for (auto a : {Affectation::Gravado, Affectation::Inafecto}) {
            ASSERT_EQ(unitValueWithoutTax(cents, a, rate), exact::unitValueWithoutTax(cents, a, rate)) << cents;
        }
        ASSERT_EQ(centsToSoles(cents), toNumber({BigInt(cents), 2})) << cents;
        ASSERT_EQ(formatDecimal(std::int64_t(cents), 2), formatDecimal(BigInt(cents), 2));
    }
}
