/*
 * Each table row becomes an order that is judged twice: directly by is_ready or is_late, and again
 * by needing_attention after all rows are stored for tenant t1. The row results are summed while
 * storing, so both checks share one set of expectations. A ready order of tenant t2 is added last
 * and would raise the count by one if the tenant were ignored.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "service_orders/attention.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"

using namespace tiquel::service_orders;
using nlohmann::json;

TEST(ServiceOrderAttention, ReadyOrLatePastThePromise) {
    tiquel::core::TimePoint now;  // 14 December 2026, 10:00 in Lima
    ASSERT_TRUE(tiquel::core::parse_iso_utc("2026-12-14T15:00:00.000Z", now));
    struct Case {
        const char* status;
        json promised;
        bool counts;
    };
    // The two timestamps lie one second either side of now. A delivered order does not count even
    // with a past promise.
    const Case cases[] = {
        {"LISTO", nullptr, true},
        {"NO_REPARADO", nullptr, true},
        {"EN_REPARACION", "2026-12-13", true},   // a promised day is late from the next day
        {"EN_REPARACION", "2026-12-14", false},  // still today
        {"RECIBIDO", "2026-12-14T14:59:59.000Z", true},
        {"ESPERANDO_REPUESTO", "2026-12-14T15:00:01.000Z", false},
        {"EN_DIAGNOSTICO", nullptr, false},
        {"ENTREGADO", "2026-12-01", false},
        {"CANCELADO", nullptr, false},
    };
    tiquel::test::TempStore s;
    int expected = 0, n = 0;
    s.db->write({"serviceOrders"}, [&](tiquel::store::Transaction& tx) {
        for (const auto& c : cases) {
            json order = {{"id", "o" + std::to_string(n++)}, {"tenantId", "t1"}, {"status", c.status}};
            // A null row leaves promisedAt out of the order altogether.
            if (!c.promised.is_null()) order["promisedAt"] = c.promised;
            EXPECT_EQ(is_ready(order) || is_late(order, now), c.counts) << c.status << " " << c.promised;
            // The bool adds 0 or 1; four rows count.
            expected += c.counts;
            tx.put("serviceOrders", order);
        }
        tx.put("serviceOrders", {{"id", "other"}, {"tenantId", "t2"}, {"status", "LISTO"}});
    });
    EXPECT_EQ(
        s.db->read({"serviceOrders"}, [&](tiquel::store::Transaction& tx) { return needing_attention(tx, "t1", now); }),
        expected);
}
