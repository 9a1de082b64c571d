// A till killed at any moment while recording sales keeps only whole sales: every stored sale
// has its lines, its stock movements, its queue marker and its share of the shift totals, and
// the numbers of the committed sales run on without a gap or a repeat.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "money/money.hpp"
#include "pos/sale_builder.hpp"
#include "pos/sale_recording.hpp"
#include "process.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"

using namespace tiquel::money;

using namespace tiquel::pos;
using tiquel::store::Database;
using tiquel::store::Query;
using tiquel::store::SettingsStore;
using tiquel::store::Transaction;

namespace {

// The recording loop stops at this count and the test expects exactly this many sales.
constexpr std::size_t kSales = 1000;
// Large enough that the stock check never turns a sale away: a sale takes at most 3 + 2 = 5 units
// of A, so 1,000 sales take at most 5,000.
constexpr double kInitialStock = 100000;

// Runs in the parent before the first fork. The Database is local, so it is gone before any child
// opens the same file.
void prepare(const std::filesystem::path& file) {
    Database db(file);
    db.write({"tenants", "products", "cashShifts"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"taxId", "20100070970"}});
        for (const char* id : {"A", "B", "C"}) {
            tx.put("products", {{"id", id},
                                {"tenantId", "t1"},
                                {"name", std::string("Producto ") + id},
                                {"currentStock", kInitialStock}});
        }
        // The combo holds no stock of its own: one V takes two A and one B. The test expects its
        // own stock to stay at 0.
        tx.put("products",
               {{"id", "V"},
                {"tenantId", "t1"},
                {"name", "Combo"},
                {"currentStock", 0},
                {"combo",
                 {{"type", "VIRTUAL"},
                  {"components", {{{"productId", "A"}, {"quantity", 2}}, {{"productId", "B"}, {"quantity", 1}}}}}}});
        tx.put("cashShifts", {{"id", "shift-1"}, {"tenantId", "t1"}, {"status", "OPEN"}, {"initialCash", 50.0}});
    });
}

// The sale id given here must be the id of the sale being built, because the test later finds the
// stored lines through it.
Json line(const std::string& saleId, const std::string& productId, double quantity, double price) {
    return {{"id", tiquel::core::new_uuid()},
            {"saleId", saleId},
            {"productId", productId},
            {"productName", productId},
            {"quantity", quantity},
            {"unitPrice", price},
            {"subtotal", solesTimesQuantity(price, quantity)}};
}

// Records sales until the store holds kSales of them, then ends normally.
[[noreturn]] void record_until_done(const std::filesystem::path& dir) {
    // Each child opens the store and the settings anew, so it carries on from whatever the killed
    // child before it left on disk.
    Database db(dir / "Panetro_LocalDB.sqlite");
    SettingsStore settings(dir / "settings.json");
    DocumentNumbering numbering(settings);
    SaleRecorder recorder(db, numbering);
    // Seeded by process id so that successive children record different sales; the moments of the
    // kills have their own fixed seed.
    std::mt19937 random(static_cast<unsigned>(getpid()));
    // The count is read from the store on every turn, so sales committed by earlier, killed
    // children count towards the goal.
    while (db.read({"sales"}, [](Transaction& tx) { return tx.count("sales"); }) < kSales) {
        SaleInput in;
        in.saleId = tiquel::core::new_uuid();
        in.targetTenantId = "t1";
        in.shiftId = "shift-1";
        in.cashierId = "u1";
        in.cashierName = "Ana";
        // About one sale in three is a BOLETA, so two series are numbered side by side.
        in.documentType = random() % 3 == 0 ? "BOLETA" : "NOTA_VENTA";
        in.method = "CASH";
        in.now = tiquel::core::now_iso();
        // Change in cents: 0, 50 or 100.
        in.change = 50 * (random() % 3);
        // A is sold 1 to 3 at a time and C in eighths from 0.125 to 1, fractions that a double
        // holds exactly. V brings the combo's components into each sale.
        Json items = Json::array({line(in.saleId, "A", 1 + random() % 3, 2.5), line(in.saleId, "V", 1, 7.1),
                                  line(in.saleId, "C", 0.125 * (1 + random() % 8), 12.9)});
        SaleSaveInput save;
        save.sale = buildSale(in, items);
        save.items = items;
        save.tenantId = "t1";
        save.shiftId = "shift-1";
        save.validateStock = true;
        save.change = in.change;
        // The customer pays the total plus the change: with change 50, the payment is 0.50 above
        // the total. The test takes the change off again to get the cash kept.
        save.sale["payments"] = Json::array(
            {{{"id", "p"},
              {"method", "CASH"},
              {"amount", save.sale["totalAmount"].get<double>() + tiquel::money::centsToSoles(save.change)}}});
        recorder.processSaleTransaction(save);
    }
    _exit(0);
}

}  // namespace

TEST(SaleCrash, ATillKilledAtRandomKeepsOnlyWholeSalesAndUnbrokenNumbers) {
    tiquel::test::TempDir dir;
    prepare(dir.path() / "Panetro_LocalDB.sqlite");
    // Thirty kills at random moments, then a last run that finishes the 1,000 sales: however
    // slow the machine, the test ends with every sale recorded.
    const auto rounds = tiquel::test::kill_at_random(30, 300, 20261213, [&] { record_until_done(dir.path()); });
    // Without a finished run the store may hold fewer sales, and the checks below would say
    // nothing useful.
    ASSERT_TRUE(rounds.finished);
    // At least four kills are needed, so a machine that records everything too quickly fails here
    // instead of passing untested.
    EXPECT_GT(rounds.kills, 3);

    Database db(dir.path() / "Panetro_LocalDB.sqlite");
    db.read({"sales", "saleItems", "products", "cashShifts", "syncQueue"}, [&](Transaction& tx) {
        const auto sales = tx.find("sales");
        // A failed ASSERT inside this lambda leaves only the lambda, but as nothing follows it the
        // remaining checks are skipped as well.
        ASSERT_EQ(sales.size(), kSales);
        std::map<std::string, std::set<std::int64_t>> numbers;
        std::map<std::string, double> sold;
        std::vector<Cents> totals, cash;
        for (const auto& sale : sales) {
            const std::string id = sale["id"];
            // insert() reports false when the number is already in the set for its series, which
            // is how a repeat shows.
            EXPECT_TRUE(numbers[sale["series"]].insert(sale["correlative"].get<std::int64_t>()).second)
                << "numero repetido " << sale["series"] << "-" << sale["correlative"];
            const auto lines = tx.find("saleItems", Query::where("saleId").equals(id));
            ASSERT_EQ(lines.size(), 5u) << id;  // three lines and the combo's two components
            ASSERT_EQ(sale["items"].size(), 5u) << id;
            for (const auto& l : lines) {
                // Only lines that move stock are added up, so the combo is counted through its
                // components.
                if (lineMovesStock(l)) sold[l["productId"]] += itemStockUnits(l);
            }
            totals.push_back(safeCents(sale["totalAmount"].get<double>()));
            // Cash kept is the payment less the change, in whole cents so that a thousand sales
            // add up without rounding drift.
            cash.push_back(safeCents(sale["payments"][0]["amount"].get<double>()) -
                           safeCents(sale.value("changePEN", 0.0)));
        }
        for (const auto& [series, used] : numbers) {
            // The numbers in a set are distinct, so starting at 1 and ending at the set's size
            // proves there is no gap: 1, 2, 4 has size 3 but ends at 4.
            EXPECT_EQ(*used.begin(), 1) << series;
            EXPECT_EQ(*used.rbegin(), static_cast<std::int64_t>(used.size())) << "hueco en la serie " << series;
        }
        EXPECT_EQ(numbers.size(), 2u);  // B001 and N001
        for (const char* id : {"A", "B", "C"}) {
            // The expected stock is rounded to three decimals, enough for the eighths in which C
            // is sold.
            EXPECT_EQ(tx.get("products", id)->at("currentStock").get<double>(), roundTo(kInitialStock - sold[id], 3))
                << id;
        }
        EXPECT_EQ(tx.get("products", "V")->at("currentStock"), 0);

        const auto queue = tx.find("syncQueue");
        // The equal count and the search for each sale's id below together rule out both a missing
        // marker and a surplus one.
        ASSERT_EQ(queue.size(), kSales);
        std::set<std::string> queued;
        for (const auto& q : queue) queued.insert(q["payload"]["id"].get<std::string>());
        for (const auto& sale : sales) EXPECT_TRUE(queued.count(sale["id"])) << sale["id"];

        const Json shift = *tx.get("cashShifts", "shift-1");
        EXPECT_EQ(shift["salesCount"], kSales);
        EXPECT_EQ(safeCents(shift["totalSales"].get<double>()), sumCents(totals));
        EXPECT_EQ(safeCents(shift["cashSales"].get<double>()), sumCents(cash));
        // 5000 is the shift's opening cash of 50.0 in cents.
        EXPECT_EQ(safeCents(shift["expectedCash"].get<double>()), sumCents(cash) + 5000);
    });
}
