// Many writers at once: a reader that follows its cursor strictly (no overlap at all) still
// sees every row, because stamps grow in commit order; stock deltas sum exactly.
#include <gtest/gtest.h>

#include <set>

#include "cloud_fixture.hpp"

using nlohmann::json;
using tiquel::test::TestCloud;
using tiquel::test::Who;

namespace {

// The parameter is the engine name passed to TestCloud, so the test runs once for each name listed
// at the end.
class ConcurrentCloud : public ::testing::TestWithParam<std::string> {};

TEST_P(ConcurrentCloud, ACursorReaderNeverMissesALaterCommit) {
    TestCloud cloud(GetParam());
    const Who owner{cloud.owner_of("t1", "duena@bodega.pe")};
    // 6 writers x 30 batches x 5 rows give 900 sales. Each batch also sells one pan, 180 in all,
    // so the stock must end at 1000 - 180 = 820.
    constexpr int kWriters = 6, kBatches = 30, kRows = 5;
    // A product every writer sells from, each sale one delta.
    cloud.rpc("push_sync_records",
              {{"p_rows",
                {{{"tenant_id", "t1"},
                  {"entity", "products"},
                  {"id", "pan"},
                  {"data", {{"id", "pan"}, {"tenantId", "t1"}, {"currentStock", 1000}}}}}}},
              owner);

    std::atomic<int> running{kWriters};
    std::atomic<bool> failed{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // w is copied because the loop goes on changing it. The rest is held by reference, so the
        // threads must be joined before these locals go away.
        writers.emplace_back([&, w] {
            const Who till = {owner.token};
            for (int b = 0; b < kBatches && !failed; ++b) {
                json rows = json::array();
                for (int r = 0; r < kRows; ++r) {
                    const std::string id = "s-" + std::to_string(w) + "-" + std::to_string(b) + "-" + std::to_string(r);
                    rows.push_back({{"tenant_id", "t1"},
                                    {"entity", "sales"},
                                    {"id", id},
                                    {"data", {{"id", id}, {"tenantId", "t1"}, {"total", 1}}}});
                }
                // The uploaded currentStock of 0 must not win over the delta, or the final 820
                // fails. The op_id is unique to a batch and unchanged when rows is sent again.
                // Batches 0, 7, 14, 21 and 28 are repeated, so counting repeats would leave 790.
                rows.push_back(
                    {{"tenant_id", "t1"},
                     {"entity", "products"},
                     {"id", "pan"},
                     {"data", {{"id", "pan"}, {"tenantId", "t1"}, {"currentStock", 0}}},
                     {"stock_deltas",
                      {{"currentStock", -1}, {"op_id", "op-" + std::to_string(w) + "-" + std::to_string(b)}}}});
                auto reply = cloud.rpc("push_sync_records", {{"p_rows", rows}}, till);
                if (reply.status != 200) failed = true;
                // A retried upload of the same batch must not sell twice.
                if (b % 7 == 0 && cloud.rpc("push_sync_records", {{"p_rows", rows}}, till).status != 200) failed = true;
            }
            --running;
        });
    }

    std::set<std::string> seen;
    std::string cursor = "1970-01-01T00:00:00.000000+00:00";
    auto poll = [&] {
        for (;;) {
            // With a strict gt, a row committed later with a stamp at or below the cursor is
            // skipped for good and seen ends short of 900. Sorting by updated_at first makes the
            // last row's stamp the page's highest.
            auto page = cloud.get(
                "/rest/v1/sync_records?select=id,updated_at&tenant_id=eq.t1&entity=eq.sales"
                "&order=updated_at.asc,entity.asc,id.asc&limit=1000&updated_at=gt." +
                    cursor,
                owner);
            // Setting failed also stops the writers, so running reaches zero and the polling loop
            // ends.
            if (page.status != 200) {
                failed = true;
                return;
            }
            for (const auto& row : page.body) {
                seen.insert(row["id"].get<std::string>());
                cursor = row["updated_at"];
            }
            if (page.body.size() < 1000) return;
        }
    };
    while (running > 0) poll();
    // One more poll must follow: rows can commit after the previous poll read its page but before
    // running was checked.
    for (auto& t : writers) t.join();
    poll();

    ASSERT_FALSE(failed);
    EXPECT_EQ(seen.size(), std::size_t(kWriters * kBatches * kRows));
    auto pan = cloud.get("/rest/v1/sync_records?select=data&tenant_id=eq.t1&entity=eq.products&id=eq.pan", owner);
    EXPECT_EQ(pan.body[0]["data"]["currentStock"], 1000 - kWriters * kBatches);
}

INSTANTIATE_TEST_SUITE_P(Engines, ConcurrentCloud, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
