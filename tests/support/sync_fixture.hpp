#pragma once
// A device for synchronisation tests: its own database file, its identity at a real
// tiquel-cloud, a clock the test moves, and timers that fire only when the test says so.
#include <map>

#include "cloud_fixture.hpp"
#include "core/async.hpp"
#include "core/clock.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"
#include "sync/runner.hpp"
#include "sync/upload.hpp"

namespace tiquel::test {

// Timers on a clock the test moves: nothing sleeps, and every delay asked for is kept.
class ManualTimers final : public core::Timers {
public:
    std::int64_t now = core::now_millis();
    std::vector<std::int64_t> delays;

    Id after(std::int64_t ms, std::function<void()> task) override {
        delays.push_back(ms);
        const Id id = next_++;
        due_.emplace(std::pair{now + ms, id}, std::move(task));
        return id;
    }
    void cancel(Id id) override {
        for (auto it = due_.begin(); it != due_.end(); ++it)
            if (it->first.second == id) {
                due_.erase(it);
                return;
            }
    }
    std::int64_t now_ms() override { return now; }

    // Moves the clock to the next timer and runs it; false when none is set.
    bool run_next() {
        if (due_.empty()) return false;
        auto it = due_.begin();
        now = std::max(now, it->first.first);
        auto task = std::move(it->second);
        due_.erase(it);
        task();
        return true;
    }
    std::size_t pending() const { return due_.size(); }
    // When the next timer is due, relative to now.
    std::int64_t next_delay() const { return due_.empty() ? -1 : due_.begin()->first.first - now; }

private:
    std::map<std::pair<std::int64_t, Id>, std::function<void()>> due_;
    Id next_ = 1;
};

// Cloud calls run at once on the calling thread: the order of events is the test's.
inline core::Background inline_offload() { return core::inline_background(); }

struct Device {
    // A till of `tenant`'s business; `with_store` writes the store record as a till that
    // created it would have it (a till that joins later downloads it instead).
    Device(TestCloud& cloud, const std::string& tenant, const std::string& device_id, bool with_store = true)
        : connection{"http://127.0.0.1:" + std::to_string(cloud.port()), cloud.key} {
        const Who who = cloud.till(tenant, device_id);
        identity = {"", who.device_id, who.device_secret};
        if (!with_store) return;
        db().write({"tenants"}, [&](store::Transaction& tx) {
            tx.put("tenants", {{"id", tenant}, {"businessName", "Negocio " + tenant}, {"paperWidth", "80mm"}});
        });
    }

    store::Database& db() { return *store.db; }
    sync::CloudClient client() const { return sync::CloudClient(connection, identity, 30); }
    sync::PushResult push(const std::vector<std::string>& tenants) {
        return uploader.push(tenants, false,
                             [this](const std::string& body) { return client().rpc_text("push_sync_records", body); });
    }
    void put(const std::string& table, const nlohmann::json& record) {
        db().write({table}, [&](store::Transaction& tx) { tx.put(table, record); });
    }
    std::optional<nlohmann::json> get(const std::string& table, const std::string& id) {
        return db().read({table}, [&](store::Transaction& tx) { return tx.get(table, id); });
    }
    void remove(const std::string& table, const std::string& id) {
        db().write({table, "syncDeletes"}, [&](store::Transaction& tx) { tx.remove(table, id); });
    }
    std::optional<nlohmann::json> state(const std::string& key) {
        return db().read({"syncState"}, [&](store::Transaction& tx) { return tx.get("syncState", key); });
    }

    TempStore store;
    sync::CloudConnection connection;
    sync::CloudIdentity identity;
    std::int64_t now = core::now_millis();
    sync::Uploader uploader{*store.db, [this] { return core::from_millis(now); }};
};

// A device with its synchronisation runner on a clock the test moves; cloud calls run inline.
struct Till {
    Till(TestCloud& cloud, const std::string& tenant, const std::string& device_id, bool with_store = true)
        : device(cloud, tenant, device_id, with_store) {
        sync::RunnerContext ctx;
        ctx.db = &device.db();
        ctx.client = [this] { return std::optional(device.client()); };
        ctx.cloud_session = [this] { return !device.identity.access_token.empty(); };
        ctx.waiter_device = [this] { return waiter; };
        ctx.device_id = [this] { return device.identity.device_id; };
        runner = std::make_unique<sync::SyncRunner>(ctx, timers, inline_offload());
    }
    sync::CycleResult cycle(const std::string& tenant, sync::SyncRunner::PageObserver observer = {}) {
        sync::CycleResult out;
        out.error = "el ciclo no termino";
        runner->runSyncCycle(
            tenant, [&](sync::CycleResult r) { out = std::move(r); }, std::move(observer));
        return out;
    }
    sync::HydrateResult hydrate(const std::string& tenant) {
        sync::HydrateResult out;
        out.error = "la descarga no termino";
        runner->hydrateDevice(tenant, [&](sync::HydrateResult r) { out = std::move(r); });
        return out;
    }

    Device device;
    ManualTimers timers;
    bool waiter = false;  // the device's class, as its access state says
    std::unique_ptr<sync::SyncRunner> runner;
};

inline nlohmann::json product(const std::string& tenant, const std::string& id, double stock,
                              const std::string& name = "Pan frances") {
    return {{"id", id}, {"tenantId", tenant}, {"name", name}, {"price", 0.5}, {"currentStock", stock}};
}

// A staff account of store t1 as the staff form stores it (a stand-in key and salt).
inline nlohmann::json staff_account(const std::string& id, const std::string& name, const std::string& email,
                                    const std::string& role = "CASHIER") {
    return {{"id", id},       {"tenantId", "t1"}, {"name", name},
            {"email", email}, {"role", role},     {"passwordHash", std::string(64, 'a')},
            {"salt", "sal"}};
}

// The cloud's row of a record, as another reader sees it (null when the cloud has none).
inline nlohmann::json cloud_record(TestCloud& cloud, const std::string& tenant, const std::string& entity,
                                   const std::string& id, const std::string& token) {
    const Reply r =
        cloud.get("/rest/v1/sync_records?tenant_id=eq." + tenant + "&entity=eq." + entity + "&id=eq." + id, Who(token));
    if (r.status != 200) throw std::runtime_error("lectura de la nube: " + r.raw);
    return r.body.empty() ? nlohmann::json() : r.body[0];
}

}  // namespace tiquel::test
