// The cloud killed (SIGKILL) in the middle of uploads: every upload it acknowledged is there
// after the restart, and devices that send their unanswered upload again move stock once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "../process.hpp"
#include "cloud_fixture.hpp"

using nlohmann::json;

namespace {

// The parameter is the engine's name, which the test compares with "postgres" to choose the
// server's arguments.
class CloudRestart : public ::testing::TestWithParam<std::string> {};

// A port the kernel has free now (the socket is closed again before the server binds it).
int free_port() {
    // The zeroed address leaves the port at 0, so bind lets the kernel pick one and getsockname
    // reads back which it chose.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_P(CloudRestart, AcknowledgedUploadsSurviveAKill) {
    tiquel::test::TempDir dir;
    const int port = free_port();
    // Quick password hashing: the sanitizer build is slow at 600,000 iterations.
    {
        // The inner block closes the stream, so the settings are flushed to disk before the server
        // starts.
        std::ofstream config(dir.path() / "cloud.json");
        config << R"({"password_iterations": 10000})";
    }
    // Every restart reuses these arguments: the same data directory keeps the stored records, and
    // the same port lets the existing client reach the new process.
    std::vector<std::string> args = {"--data-dir",         dir.path().string(), "--port",
                                     std::to_string(port), "--config",          (dir.path() / "cloud.json").string()};
    // The database is made once, outside start, so a restarted server finds the records of the
    // killed one.
    if (GetParam() == "postgres") {
        args.push_back("--postgres");
        args.push_back(tiquel::test::fresh_postgres_database());
    }
    // Returns once the server has printed its listening line, so callers can connect at once. The
    // check is an EXPECT because ASSERT needs a function returning void.
    auto start = [&] {
        auto p = std::make_unique<tiquel::test::Process>(
            TIQUEL_CLOUD_BINARY, args, std::map<std::string, std::string>{{"ASAN_OPTIONS", "detect_leaks=0"}});
        const std::string line = p->read_line(60);
        EXPECT_NE(line.find("escuchando"), std::string::npos) << line;
        return p;
    };
    auto cloud = start();
    // Keeps the first line only, since a trailing newline would break the HTTP headers built from
    // the key.
    const std::string key = tiquel::test::read_disk(dir.path() / "public-key")
                                .substr(0, tiquel::test::read_disk(dir.path() / "public-key").find('\n'));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    httplib::Headers anon = {{"apikey", key}, {"Authorization", "Bearer " + key}};
    auto signup = client.Post("/auth/v1/signup", anon, R"({"email":"duena@bodega.pe","password":"clave-segura"})",
                              "application/json");
    ASSERT_TRUE(signup);
    ASSERT_EQ(signup->status, 200) << signup->body;
    const std::string token = json::parse(signup->body)["access_token"];
    httplib::Headers owner = {{"apikey", key}, {"Authorization", "Bearer " + token}};
    auto store = client.Post("/rest/v1/rpc/register_store", owner, R"({"p_tenant_id":"t1","p_business_name":"Bodega"})",
                             "application/json");
    ASSERT_TRUE(store && store->status == 200);
    // Records travel from an approved till: the owner makes this one the first.
    owner.emplace("x-device-id", "7d1c4a52-3b9e-4f60-8a2d-5e6f7a8b9c0d");
    owner.emplace("x-device-secret", std::string(43, 's'));
    auto till = client.Post("/rest/v1/rpc/self_approve_device", owner,
                            R"({"p_tenant_id":"t1","p_device_name":"Caja 1"})", "application/json");
    ASSERT_TRUE(till && till->status == 200) << (till ? till->body : "");
    // The content depends on n alone, so a resend repeats the same ids and op_id. batch(3) holds
    // sales s3-0 to s3-19 and one stock movement, op-3.
    auto batch = [](int n) {
        json rows = json::array();
        for (int r = 0; r < 20; ++r) {
            const std::string id = "s" + std::to_string(n) + "-" + std::to_string(r);
            rows.push_back(
                {{"tenant_id", "t1"}, {"entity", "sales"}, {"id", id}, {"data", {{"id", id}, {"tenantId", "t1"}}}});
        }
        // The final stock check expects the delta of -1 to count and the currentStock of 0 in data
        // not to overwrite the total.
        rows.push_back({{"tenant_id", "t1"},
                        {"entity", "products"},
                        {"id", "pan"},
                        {"data", {{"id", "pan"}, {"tenantId", "t1"}, {"currentStock", 0}}},
                        {"stock_deltas", {{"currentStock", -1}, {"op_id", "op-" + std::to_string(n)}}}});
        return json{{"p_rows", rows}}.dump();
    };
    auto first = client.Post(
        "/rest/v1/rpc/push_sync_records", owner,
        R"({"p_rows":[{"tenant_id":"t1","entity":"products","id":"pan","data":{"id":"pan","tenantId":"t1","currentStock":1000}}]})",
        "application/json");
    ASSERT_TRUE(first) << httplib::to_string(first.error());
    ASSERT_EQ(first->status, 200) << first->body;

    std::mt19937 random(std::random_device{}());
    std::set<int> acknowledged;
    // The uploader thread changes next and acknowledged without a lock; the main thread touches
    // them only while no uploader runs.
    int next = 0;
    for (int round = 0; round < 4; ++round) {
        std::atomic<bool> stop{false};
        std::thread uploader([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(5, 0);
            while (!stop) {
                // next moves on only after an answer, so when the connection breaks it still names
                // the unanswered batch.
                const int n = next;
                auto r = c.Post("/rest/v1/rpc/push_sync_records", owner, batch(n), "application/json");
                if (!r) break;  // the server is gone: this batch is unanswered
                if (r->status == 200) acknowledged.insert(n);
                ++next;
            }
        });
        // Waits 200 to 599 ms, so the kill lands at a different point of the uploads each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 400));
        // The kill comes before stop is set, so the uploader is still sending when the server
        // dies.
        cloud->kill_now();
        stop = true;
        // Joining before the restart keeps the uploader from reaching the new server and makes
        // next safe to read.
        uploader.join();
        cloud = start();
        // The device sends its unanswered upload again.
        auto r = client.Post("/rest/v1/rpc/push_sync_records", owner, batch(next), "application/json");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        ASSERT_EQ(r->status, 200) << r->body;
        // The resend's number counts as acknowledged, and the next round starts with a new one.
        acknowledged.insert(next++);
    }
    // The four resends alone give 4 entries, so a fifth proves that an upload was also
    // acknowledged while the server ran.
    ASSERT_GT(acknowledged.size(), 4u);

    auto rows = client.Get("/rest/v1/sync_records?select=id&tenant_id=eq.t1&entity=eq.sales", owner);
    ASSERT_TRUE(rows && rows->status == 200);
    std::set<std::string> present;
    for (const auto& row : json::parse(rows->body)) present.insert(row["id"].get<std::string>());
    for (int n : acknowledged)
        for (int r = 0; r < 20; ++r) EXPECT_TRUE(present.count("s" + std::to_string(n) + "-" + std::to_string(r))) << n;
    // Each batch that reached the database moved stock once, answered or not.
    const std::size_t batches = present.size() / 20;
    auto pan = client.Get("/rest/v1/sync_records?select=data&tenant_id=eq.t1&entity=eq.products&id=eq.pan", owner);
    // With 180 sales stored there are 9 batches, so stock must be 991; a resend counted twice
    // would leave 990.
    EXPECT_EQ(json::parse(pan->body)[0]["data"]["currentStock"], 1000.0 - double(batches));
    EXPECT_EQ(present.size() % 20, 0u);  // an upload is stored whole or not at all
    cloud->terminate();
}

// The last argument names each test after its engine instead of an index.
INSTANTIATE_TEST_SUITE_P(Engines, CloudRestart, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
