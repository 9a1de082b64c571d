// The business settings on two tills of a store through a real tiquel-cloud, on both engines:
// what the owner saves at one till reaches the other and its next ticket; the cloud keeps its
// own flags of the store and its RUC; a branch made while offline is registered later.
#include <gtest/gtest.h>

#include "core/random.hpp"
#include "pos/sales_screen.hpp"
#include "settings/business_settings.hpp"
#include "sync_fixture.hpp"

using nlohmann::json;
using tiquel::test::TestCloud;
using tiquel::test::Till;

namespace {

class SettingsAcrossTills : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
    json admin = {{"id", "a1"}, {"tenantId", "t1"}, {"name", "Rosa"}, {"role", "ADMIN"}};
    tiquel::settings::BusinessSettings settings_of(Till& till) {
        return tiquel::settings::BusinessSettings(
            till.device.db(),
            [this] {
                return tiquel::shell::Session{"t1", admin, "POS"};
            },
            tiquel::access::local_password_check(tiquel::core::inline_background()));
    }
    json store_on(Till& till, const std::string& id = "t1") { return till.device.get("tenants", id).value_or(json()); }
};

TEST_P(SettingsAcrossTills, PaperAndRateSavedAtOneTillReachTheOthersNextTicket) {
    Till front(cloud, "t1", tiquel::core::new_uuid()), back(cloud, "t1", tiquel::core::new_uuid(), false);
    ASSERT_TRUE(front.cycle("t1").success);
    auto settings = settings_of(front);
    settings.save("", "ticket", {{"paperWidth", "58mm"}, {"ticketFooter", "Vuelva pronto"}});
    settings.save("", "igv", json::parse(R"({"periods":[{"rate":"10.5","validFrom":"2020-01-01","validUntil":""}]})"));
    ASSERT_TRUE(front.cycle("t1").success);
    ASSERT_TRUE(back.cycle("t1").success);
    const json there = store_on(back);
    EXPECT_EQ(there["paperWidth"], "58mm");
    EXPECT_EQ(there["ticketFooter"], "Vuelva pronto");
    EXPECT_EQ(cloud.get("/rest/v1/tenants?select=paper_width&id=eq.t1", tiquel::test::Who(owner)).body,
              json::parse(R"([{"paper_width":"58mm"}])"));
    // The other till's ticket is taxed at the new rate.
    back.device.put("products", {{"id", "pan"}, {"tenantId", "t1"}, {"name", "Pan"}, {"price", 0.5}});
    tiquel::pos::SalesScreen screen(back.device.db(), [] {
        return tiquel::shell::Session{"t1", {{"id", "u2"}, {"name", "Beto"}, {"role", "CASHIER"}}};
    });
    screen.add("pan", std::nullopt, "2");
    EXPECT_EQ(screen.ticket()["cart"]["igvLabel"], "Impuestos (IGV 10.5%):");
}

TEST_P(SettingsAcrossTills, TheCloudKeepsItsFlagsAndTheRucAndRegistersABranchMadeOffline) {
    Till front(cloud, "t1", tiquel::core::new_uuid());
    front.device.identity.access_token = owner;  // the owner is signed in on this till
    ASSERT_TRUE(front.cycle("t1").success);
    auto settings = settings_of(front);
    settings.save("", "business",
                  {{"businessName", "Bodega Rosa SAC"},
                   {"tradeName", "Bodega Rosa"},
                   {"taxId", "20131312955"},
                   {"businessType", "BODEGA"}});
    ASSERT_TRUE(front.cycle("t1").success);

    // A branch added while the till was offline is registered at its next cycle.
    const std::string branch = settings.add_store({{"storeName", "Sucursal Sur"}})["added"];
    ASSERT_TRUE(front.cycle("t1").success);
    EXPECT_EQ(
        cloud.get("/rest/v1/tenants?select=parent_tenant_id,tax_id&id=eq." + branch, tiquel::test::Who(owner)).body,
        json::parse(R"([{"parent_tenant_id":"t1","tax_id":"20131312955"}])"));

    // A till that calls itself a test business with live documents gets the cloud's flags back.
    json forged = store_on(front);
    forged["isSandbox"] = true;
    forged["sunatBillingMode"] = "LIVE";
    forged["updatedAt"] = tiquel::core::now_iso();
    front.device.put("tenants", forged);
    ASSERT_TRUE(front.cycle("t1").success);
    EXPECT_EQ(store_on(front)["isSandbox"], false);
    EXPECT_FALSE(store_on(front).contains("sunatBillingMode"));
    // Nor does a record that lost its RUC take it from the cloud.
    json cleared = store_on(front);
    cleared["taxId"] = "";
    front.device.put("tenants", cleared);
    front.cycle("t1");
    EXPECT_EQ(cloud.get("/rest/v1/tenants?select=tax_id&id=eq.t1", tiquel::test::Who(owner)).body,
              json::parse(R"([{"tax_id":"20131312955"}])"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SettingsAcrossTills, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
