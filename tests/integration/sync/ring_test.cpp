// The restaurant floor's wake-up ring: a real tiquel-cloud, a real event stream.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "sync/salon_ring.hpp"
#include "sync_fixture.hpp"

using nlohmann::json;
using namespace tiquel;
using test::TestCloud;
using test::Till;

namespace {

// Tasks the ring's listening thread hands to "the loop": here, the test's own thread.
class Posted {
public:
    sync::SalonRing::Post post() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            ready_.notify_all();
        };
    }
    // Waits for at least one task, then runs every task there is; false when none came.
    bool run(std::chrono::milliseconds wait) {
        std::deque<std::function<void()>> tasks;
        {
            std::unique_lock lock(mutex_);
            if (!ready_.wait_for(lock, wait, [this] { return !tasks_.empty(); })) return false;
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

class Ring : public ::testing::TestWithParam<std::string> {
protected:
    TestCloud cloud{GetParam()};
    std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
};

TEST_P(Ring, AnotherTillsFloorChangeWakesThisOne) {
    Till a(cloud, "t1", "caja-a"), b(cloud, "t1", "mozo-b", false);
    ASSERT_TRUE(a.cycle("t1").success);
    ASSERT_TRUE(b.cycle("t1").success);
    Posted loop;
    sync::SalonRing ring(
        *b.runner, b.timers, test::inline_offload(), [&] { return std::optional(b.device.client()); },
        [&] { return b.device.identity.device_id; }, loop.post());
    b.runner->start("t1");
    ring.join("t1");
    ASSERT_EQ(ring.topic(), "salon:t1");
    ASSERT_TRUE(loop.run(std::chrono::seconds(10)));  // subscribed: one round to catch up
    EXPECT_EQ(b.timers.next_delay(), sync::kRingDelayMs);

    // A opens a table; B hears it and fetches the order 300 ms later.
    a.device.put("openOrders", {{"id", "o1"}, {"tenantId", "t1"}, {"storeId", "t1"}, {"status", "OPEN"}});
    ASSERT_TRUE(a.device.push({"t1"}).success);
    ASSERT_TRUE(loop.run(std::chrono::seconds(10)));
    EXPECT_FALSE(b.device.get("openOrders", "o1"));
    while (b.timers.next_delay() != -1 && b.timers.next_delay() <= sync::kRingDelayMs) b.timers.run_next();
    ASSERT_TRUE(b.device.get("openOrders", "o1"));

    // Its own changes do not ring it.
    b.device.put("orderLines", {{"id", "l1"}, {"tenantId", "t1"}, {"storeId", "t1"}, {"orderId", "o1"}});
    ASSERT_TRUE(b.device.push({"t1"}).success);
    EXPECT_FALSE(loop.run(std::chrono::milliseconds(800)));

    ring.leave();
    EXPECT_FALSE(ring.topic());
}

TEST_P(Ring, NoFloorForADeviceWithoutAccess) {
    Till a(cloud, "t1", "caja-a");
    a.device.identity = {};  // a device the cloud does not know
    Posted loop;
    sync::SalonRing ring(
        *a.runner, a.timers, test::inline_offload(), [&] { return std::optional(a.device.client()); },
        [] { return std::string(); }, loop.post());
    ring.join("t1");
    EXPECT_FALSE(ring.topic());
    const auto refused = cloud.get("/realtime/v1/channel/salon:t1", test::Who());
    EXPECT_EQ(refused.status, 403);
}

// Two cloud processes over one PostgreSQL database, as behind a load balancer: a device
// listening on one hears a floor change uploaded through the other within a second, and the
// uploader's own process does not ring it twice.
TEST(RingAcrossProcesses, AnUploadThroughOneProcessWakesADeviceListeningOnTheOther) {
    TestCloud first("postgres");
    first.owner_of("t1", "duena@bodega.pe");
    TestCloud second(TestCloud::SameDatabase{}, first);
    Till writer(first, "t1", "caja-a"), listener(second, "t1", "mozo-b", false);
    ASSERT_TRUE(writer.cycle("t1").success);
    ASSERT_TRUE(listener.cycle("t1").success);
    Posted loop;
    sync::SalonRing ring(
        *listener.runner, listener.timers, test::inline_offload(),
        [&] { return std::optional(listener.device.client()); }, [&] { return listener.device.identity.device_id; },
        loop.post());
    listener.runner->start("t1");
    ring.join("t1");
    ASSERT_TRUE(loop.run(std::chrono::seconds(10)));  // subscribed: one round to catch up

    for (int i = 0; i < 3; ++i) {
        const std::string id = "o" + std::to_string(i);
        writer.device.put("openOrders", {{"id", id}, {"tenantId", "t1"}, {"storeId", "t1"}, {"status", "OPEN"}});
        ASSERT_TRUE(writer.device.push({"t1"}).success);
        ASSERT_TRUE(loop.run(std::chrono::seconds(1))) << "mesa " << id;
        while (listener.timers.next_delay() != -1 && listener.timers.next_delay() <= sync::kRingDelayMs)
            listener.timers.run_next();
        EXPECT_TRUE(listener.device.get("openOrders", id));
    }
    // The listener's own changes, uploaded through its own process, still do not ring it.
    listener.device.put("orderLines", {{"id", "l1"}, {"tenantId", "t1"}, {"storeId", "t1"}, {"orderId", "o1"}});
    ASSERT_TRUE(listener.device.push({"t1"}).success);
    EXPECT_FALSE(loop.run(std::chrono::milliseconds(800)));
    ring.leave();
}

INSTANTIATE_TEST_SUITE_P(Engines, Ring, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
