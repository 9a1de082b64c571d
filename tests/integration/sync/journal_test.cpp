// The upload step reads only the records the store's journal noted. Whatever wrote the store
// (the counter, the product and staff screens, the cloud's merges, deletions, the waiter
// scope), it must send exactly what the comparison of every record with what the cloud has
// would send: that comparison is the oracle here, over random sequences of writes and uploads
// against a real tiquel-cloud.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "catalog/catalog_commands.hpp"
#include "core/clock.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_recording.hpp"
#include "sale_input.hpp"
#include "staff/staff_commands.hpp"
#include "store/settings.hpp"
#include "sync/download.hpp"
#include "sync/waiter_scope.hpp"
#include "sync_fixture.hpp"

using nlohmann::json;
using namespace tiquel;
using test::Device;
using test::TestCloud;

namespace {

using Keys = std::set<std::pair<std::string, std::string>>;

// What the journal's step would send now (records and entries lost), without sending it.
Keys journal_step(Device& d, bool waiter) {
    auto prepared = d.uploader.prepare({"t1"}, waiter);
    Keys out;
    if (auto* plan = std::get_if<sync::UploadPlan>(&prepared)) {
        for (const auto& row : plan->rows) out.emplace(row.entity, row.id);
        for (const auto& lost : plan->lost) out.emplace(lost["entity"], lost["recordId"]);
    }
    return out;
}

// What the comparison of every record would send.
Keys full_comparison(Device& d, bool waiter) {
    Keys out;
    for (const auto& c : sync::Uploader::compare_all(d.db(), {"t1"}, waiter, d.uploader.held(), d.now))
        out.emplace(c.table, c.key);
    return out;
}

std::string describe(const Keys& keys) {
    std::string out;
    for (const auto& [table, id] : keys) out += table + "/" + id + " ";
    return out;
}

class Journal : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner_token = cloud.owner_of("t1", "duena@bodega.pe");
};

TEST_P(Journal, TheStepSendsWhatTheComparisonOfEveryRecordWould) {
    json owner = test::staff_account("u-owner", "Carmen", "carmen@x.pe", "ADMIN");
    owner["createdAt"] = "2026-01-01T00:00:00.000Z";
    for (unsigned seed : {11u, 23u, 37u}) {
        SCOPED_TRACE("semilla " + std::to_string(seed));
        const std::string tag = std::to_string(seed) + "-";
        Device d(cloud, "t1", "caja-" + tag);
        d.put("users", owner);
        d.put("products", test::product("t1", "P", 500, "Arroz"));
        store::SettingsStore settings(d.store.dir() / "settings.json");
        pos::DocumentNumbering numbering(settings);
        pos::SaleRecorder counter(d.db(), numbering);
        catalog::CatalogCommands products(d.db(), [&] { return shell::Session{"t1", owner, "POS"}; });
        staff::StaffCommands staff(d.db(), [&] { return shell::Session{"t1", owner, "POS"}; });
        std::mt19937 random(seed);
        std::vector<std::string> made, sales;
        int n = 0;

        for (int step = 0; step < 60; ++step) {
            const std::string id = tag + std::to_string(++n);
            switch (random() % 8) {
                case 0:
                case 1: {  // a sale at the counter
                    const std::string sale = "s" + id;
                    counter.processSaleTransaction(
                        test::one_line_sale(sale, "", 2.5, 1 + random() % 3, core::now_iso(), std::nullopt, "CASH"));
                    sales.push_back(sale);
                    break;
                }
                case 2:  // a new product, or a changed one, on the product screen
                    if (made.empty() || random() % 2)
                        made.push_back(products.save({{"name", "Producto " + id}, {"price", "3.50"}})["id"]);
                    else
                        products.save({{"id", made[random() % made.size()]},
                                       {"name", "Renombrado " + id},
                                       {"price", std::to_string(1 + random() % 9) + ".00"}});
                    break;
                case 3:  // a colleague on the staff screen
                    if (random() % 4 == 0)
                        staff.save({{"name", "Cajera " + id}, {"email", "caja" + id + "@x.pe"}, {"role", "CASHIER"}});
                    break;
                case 4: {  // the cloud's version of a record arrives (another till changed it)
                    const std::string target =
                        made.empty() || random() % 2 ? "nube" + id : made[random() % made.size()];
                    sync::applyIncomingRows(d.db(), {{{"tenant_id", "t1"},
                                                      {"entity", "products"},
                                                      {"id", target},
                                                      {"data", test::product("t1", target, 40, "De la nube " + id)},
                                                      {"updated_at", core::now_iso()}}});
                    break;
                }
                case 5:  // a deletion on this device
                    if (!made.empty()) {
                        const auto at = made.begin() + static_cast<long>(random() % made.size());
                        d.remove("products", *at);
                        made.erase(at);
                    }
                    break;
                default: {  // the step: checked against the oracle, then sent (or not yet)
                    const Keys journal = journal_step(d, false), oracle = full_comparison(d, false);
                    ASSERT_EQ(journal, oracle)
                        << "diario: " << describe(journal) << "\ncomparacion: " << describe(oracle);
                    if (random() % 3) {
                        const auto pushed = d.push({"t1"});
                        ASSERT_TRUE(pushed.success) << pushed.error.value_or("");
                    }
                }
            }
        }
        const Keys journal = journal_step(d, false), oracle = full_comparison(d, false);
        ASSERT_EQ(journal, oracle) << "diario: " << describe(journal) << "\ncomparacion: " << describe(oracle);
        ASSERT_TRUE(d.push({"t1"}).success);
        EXPECT_EQ(full_comparison(d, false), Keys{});

        // The device becomes a waiter's: its store is cut to the waiter's part.
        for (int i = 0; i < 3; ++i)
            counter.processSaleTransaction(
                test::one_line_sale("w" + tag + std::to_string(i), "", 1.5, 1, core::now_iso(), std::nullopt, "CASH"));
        sync::reduce_to_waiter_scope(d.db(), {"t1"}, d.identity.device_id, core::now_iso());
        const Keys waiter = journal_step(d, true), waiter_oracle = full_comparison(d, true);
        EXPECT_EQ(waiter, waiter_oracle) << "diario: " << describe(waiter)
                                         << "\ncomparacion: " << describe(waiter_oracle);
        EXPECT_FALSE(waiter.empty());  // the waiter's own sales still go up
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Journal, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
