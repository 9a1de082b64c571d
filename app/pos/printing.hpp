#pragma once
// Direct printing of this device: the per-store printer settings, the print queue (one job
// at a time, retried after 1, 3 and 8 seconds) and the jobs the counter prints: the sale's
// receipt, the test page and the drawer pulse. The bytes reach the printer through the host.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::core {
class CommandTable;
}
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
// after every delay. `run` blocks its (worker) thread until its job has finished.
class PrintQueue {
public:
    explicit PrintQueue(std::vector<std::chrono::milliseconds> delays = {std::chrono::milliseconds(1000),
                                                                         std::chrono::milliseconds(3000),
                                                                         std::chrono::milliseconds(8000)})
        : delays_(std::move(delays)) {}
    PrintResult run(const std::function<void()>& attempt);
    std::size_t pending() const;

private:
    std::vector<std::chrono::milliseconds> delays_;
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0, serving_ = 0;
};

// What the host offers: the printers it reaches and a way to send bytes to one.
struct PrinterAccess {
    std::function<Json()> list;
    std::function<void(const std::string& printerId, const std::vector<std::uint8_t>& bytes)> send;
};

class Printing {
public:
    Printing(store::Database& db, store::SettingsStore& settings, std::function<std::string()> tenant,
             PrinterAccess access)
        : db_(db), settings_(settings), tenant_(std::move(tenant)), access_(std::move(access)) {}

    void register_commands(core::CommandTable& table);

    bool direct() const { return static_cast<bool>(access_.send); }
    Json status();
    Json saveSettings(const Json& settings);
    // The sale's receipt for the printer; automatic printing gives nothing the second time.
    Json receiptJob(const std::string& saleId, bool automatic);
    Json testJob();
    Json drawerJob();
    Json send(const std::string& printerId, const std::vector<std::uint8_t>& bytes);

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
