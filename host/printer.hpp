#pragma once
// Receipt printers reachable from this machine: the system's print queues (CUPS raw queues
// stand for the spooler), serial ports (device files, named COM1..COM999) and printers on the
// shop's network (TCP, private ranges only). Bytes go out unchanged.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::host {

inline constexpr std::size_t kMaxPrintJob = 524288;

struct SpoolTarget {
    std::string name;
};
struct SerialTarget {
    std::string port;  // COM1..COM999
};
struct TcpTarget {
    std::uint32_t address = 0;  // host order
    std::uint16_t port = 0;
    std::string text;  // "192.168.1.50:9100"
};
using PrinterTarget = std::variant<SpoolTarget, SerialTarget, TcpTarget>;

// Checks a printer id and a job in the order the errors are reported; throws a UserError.
PrinterTarget parsePrinterTarget(std::string_view id);
void checkPrintJob(std::size_t bytes);

// COM names of the machine's serial device files: ttyS<n> → COM<n+1>, ttyUSB<n> → COM<n+101>,
// ttyACM<n> → COM<n+201>; TIQUEL_SERIAL_PORTS ("COM7=/dev/pts/3,COM8=/dev/ttyX") adds or
// replaces entries.
std::map<std::string, std::string> serialPorts();

// [{id, name, connection}]: the print queues, then the serial ports.
nlohmann::json listPrinters();
// Sends the whole job; throws a UserError with the printer's failure.
void sendToPrinter(const PrinterTarget& target, const std::vector<std::uint8_t>& job);

}  // namespace tiquel::host
