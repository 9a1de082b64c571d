#pragma once
// Direct printing of this device: the per-store printer settings, the print queue (one job
// at a time, retried after 1, 3 and 8 seconds) and the jobs the counter prints: the sale's
// receipt, the test page and the drawer pulse. The bytes reach the printer through the host.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::core {
class CommandTable;
class EventLoop;
class WorkerPool;
}  // namespace tiquel::core
namespace tiquel::store {
class Database;
class SettingsStore;
}  // namespace tiquel::store

namespace tiquel::pos {

using Json = nlohmann::json;

struct PrinterSettings {
    std::string printerId, printerName;
    std::string brand = "generic";
    int paper = 80;
    std::string codepage = "cp850";
    bool openDrawer = false;
};
// The stored record, normalised; nothing when it names no printer or cannot be read.
std::optional<PrinterSettings> printerSettingsFrom(const std::string& text);
Json printerSettingsJson(const PrinterSettings& s);
std::string printerSettingsKey(const std::string& tenantId);

struct PrintResult {
    std::string status;  // printed, failed
    int attempts = 0;
    std::string error;
};

// Jobs run strictly one after another in the order they arrive; each is tried once and again
// after every delay. The queue lives on the application loop: a send runs on a worker and a
// wait is a timer, so a printer that refuses holds no thread (synchronisation and logins go on).
class PrintQueue {
public:
    // Runs `attempt` away from the loop and brings its failure (or nothing) back to the loop.
    using Send =
        std::function<void(std::function<void()> attempt, std::function<void(std::optional<std::string> error)> then)>;
    // Runs `task` on the loop after `delay`.
    using After = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

    PrintQueue(Send send, After after,
               std::vector<std::chrono::milliseconds> delays = {std::chrono::milliseconds(1000),
                                                                std::chrono::milliseconds(3000),
                                                                std::chrono::milliseconds(8000)})
        : send_(std::move(send)), after_(std::move(after)), delays_(std::move(delays)) {}
    void submit(std::function<void()> attempt, std::function<void(PrintResult)> done);
    std::size_t pending() const { return jobs_.size(); }

private:
    struct Job {
        std::function<void()> attempt;
        std::function<void(PrintResult)> done;
        PrintResult result{"failed", 0, {}};
    };
    void try_front();

    Send send_;
    After after_;
    std::vector<std::chrono::milliseconds> delays_;
    std::deque<Job> jobs_;
};

// Sends on the workers and waits on the loop's timers (the program's queue), or, in a program
// without a loop, sends and waits where it is asked (a send then blocks its caller).
PrintQueue::Send sendOnWorkers(core::WorkerPool& workers, core::EventLoop& loop);
PrintQueue::After afterOnLoop(core::EventLoop& loop);
PrintQueue::Send sendInline();
PrintQueue::After afterInline();

// What the host offers: the printers it reaches and a way to send bytes to one.
struct PrinterAccess {
    std::function<Json()> list;
    std::function<void(const std::string& printerId, const std::vector<std::uint8_t>& bytes)> send;
    // Throws the target rule's message for a printer this host would not print to.
    std::function<void(const std::string& printerId)> check = {};
};

class Printing {
public:
    Printing(store::Database& db, store::SettingsStore& settings, std::function<std::string()> tenant,
             PrinterAccess access, PrintQueue queue = PrintQueue(sendInline(), afterInline()))
        : db_(db),
          settings_(settings),
          tenant_(std::move(tenant)),
          access_(std::move(access)),
          queue_(std::move(queue)) {}

    void register_commands(core::CommandTable& table);

    bool direct() const { return static_cast<bool>(access_.send); }
    Json status();
    Json saveSettings(const Json& settings);
    // The sale's receipt for the printer; automatic printing gives nothing the second time.
    Json receiptJob(const std::string& saleId, bool automatic);
    Json testJob();
    Json drawerJob();
    // The result ({status, attempts, error?}) arrives on the loop once the job has finished.
    void send(const std::string& printerId, std::vector<std::uint8_t> bytes, std::function<void(Json)> done);

private:
    std::optional<PrinterSettings> current();

    store::Database& db_;
    store::SettingsStore& settings_;
    std::function<std::string()> tenant_;
    PrinterAccess access_;
    PrintQueue queue_;
    std::set<std::string> auto_printed_;
};

}  // namespace tiquel::pos
