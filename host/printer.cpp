/*
 * Turns a printer id into one of three targets and pushes a job's bytes to it through CUPS, a
 * serial device or a TCP socket. parsePrinterTarget settles the kind of target, and sendToPrinter
 * picks the sender from that type. The serial port table is rebuilt on each call, so a COM name is
 * resolved to its device at the moment of sending. Sending blocks the calling thread. The job size
 * is not tested on the way, so callers run checkPrintJob first.
 */
#include "printer.hpp"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace tiquel::host {

namespace {

// Accepts ASCII digits only, whatever the locale, and refuses an empty text.
bool digitsOnly(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number without a leading zero (a lone "0" is allowed where `zero` says so).
bool plainNumber(std::string_view s, std::size_t maxDigits, bool zero) {
    // The digit limit comes before any conversion, so the callers' stoul cannot overflow: five
    // digits reach 99999 at most.
    if (!digitsOnly(s) || s.size() > maxDigits) return false;
    // With zero set, "0" passes, while "00" and "05" are refused either way, so each number has a
    // single spelling.
    return s.size() == 1 ? (zero || s[0] != '0') : s[0] != '0';
}

bool privateAddress(std::uint32_t a) {
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168) ||
           (a >> 16) == ((169u << 8) | 254);
}

// Owns one descriptor, so every throw in the senders closes it. Copying is deleted because two
// owners would close the same number twice; a negative value means there is nothing to close.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void sendSpool(const SpoolTarget& t, const std::vector<std::uint8_t>& job) {
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t* dest = cupsGetDest(t.name.c_str(), nullptr, n, dests);
    if (!dest) {
        cupsFreeDests(n, dests);
        throw UserError("No se encontro la impresora " + t.name);
    }
    const int jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, dest->name, "Ticket Tiquel", 0, nullptr);
    // dest points into the dests array, so the array is freed only after the job is created, and
    // the calls below use t.name instead.
    cupsFreeDests(n, dests);
    if (jobId <= 0) throw UserError("La impresora no acepto el trabajo");
    // The raw format asks CUPS to pass the bytes on without converting them, and the final 1 marks
    // this as the job's last document.
    bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, t.name.c_str(), jobId, "Ticket Tiquel", CUPS_FORMAT_RAW, 1) ==
                HTTP_STATUS_CONTINUE;
    if (sent) {
        sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(job.data()), job.size()) ==
               HTTP_STATUS_CONTINUE;
    }
    // The document is ended whether the write went through or not.
    const bool finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, t.name.c_str()) == IPP_STATUS_OK;
    if (!sent || !finished) throw UserError("No se pudo enviar el ticket a la impresora");
}

void sendSerial(const SerialTarget& t, const std::vector<std::uint8_t>& job) {
    const auto ports = serialPorts();
    const auto it = ports.find(t.port);
    const std::string cantOpen = "No se pudo abrir " + t.port + "; revise que la impresora este conectada";
    if (it == ports.end()) throw UserError(cantOpen);
    // O_NONBLOCK keeps open from waiting for a carrier signal and write from blocking past the
    // deadline; O_NOCTTY keeps the port from becoming the process's controlling terminal.
    Fd fd(::open(it->second.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw UserError(cantOpen);
    // The port keeps the speed and framing the system gave it; only the write has a limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    std::size_t done = 0;
    const std::string silent = "La impresora en " + t.port + " no respondio";
    while (done < job.size()) {
        // The five seconds cover the whole job, not each write, so every round waits only for what
        // is left of them.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw UserError(silent);
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            throw UserError(silent);
        const ssize_t w = ::write(fd.get(), job.data() + done, job.size() - done);
        // The port can fill up again between poll and write; going round recomputes the time left,
        // so retries still end at the deadline.
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (w <= 0) throw UserError(silent);
        // A write may take only part: if 400 of 1000 bytes go, the next round starts at byte 400
        // with 600 left.
        done += static_cast<std::size_t>(w);
    }
}

void sendTcp(const TcpTarget& t, const std::vector<std::uint8_t>& job) {
    const std::string silent = "La impresora " + t.text + " no responde";
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) throw UserError(silent);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(t.port);
    addr.sin_addr.s_addr = htonl(t.address);
    // The socket is non-blocking so that connecting can be limited to 3 seconds. EINPROGRESS means
    // the attempt is under way; poll also wakes up when it fails, so SO_ERROR tells the real
    // result.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) throw UserError(silent);
        pollfd p{fd.get(), POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (::poll(&p, 1, 3000) <= 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            throw UserError(silent);
        }
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    timeval timeout{5, 0};
    // A modest send buffer keeps "sent" close to "taken by the printer": a printer that stops
    // reading fills it and the send time-out reports the cut instead of a false success.
    const int buffer = 64 * 1024;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // The socket goes back to blocking mode because the send time-out acts on blocking sends. The
    // 5 seconds apply to each send call, so a long job may take longer as long as the printer
    // keeps reading.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        throw UserError("No se pudo preparar la impresion");
    }
    std::size_t done = 0;
    while (done < job.size()) {
        // MSG_NOSIGNAL turns a connection closed by the printer into an error return instead of a
        // SIGPIPE that would end the process. A time-out also returns an error here and is
        // reported as a cut.
        const ssize_t s = ::send(fd.get(), job.data() + done, job.size() - done, MSG_NOSIGNAL);
        if (s < 0 && errno == EINTR) continue;
        if (s <= 0) throw UserError("Se corto la impresion en " + t.text);
        done += static_cast<std::size_t>(s);
    }
    // The printer takes the last bytes before the connection goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::shutdown(fd.get(), SHUT_RDWR);
}

}  // namespace

PrinterTarget parsePrinterTarget(std::string_view id) {
    if (id.size() < 4) throw UserError("Impresora desconocida");
    if (id.rfind("tcp:", 0) == 0) {
        const std::string_view rest = id.substr(4);
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) throw UserError("Impresora de red invalida");
        const std::string_view host = rest.substr(0, colon), portText = rest.substr(colon + 1);
        // Ports run from 1 to 65535: "0" fails in plainNumber, and 70000 passes its five digits
        // but fails the range.
        if (!plainNumber(portText, 5, false) || std::stoul(std::string(portText)) > 65535) {
            throw UserError("Impresora de red invalida");
        }
        std::uint32_t address = 0;
        std::size_t start = 0;
        for (int part = 0; part < 4; ++part) {
            const auto dot = host.find('.', start);
            const bool last = part == 3;
            // The first three parts must be followed by a dot and the fourth must not: "10.0.1"
            // fails at its third part and "10.0.0.1.5" at its fourth.
            if (last != (dot == std::string_view::npos)) throw UserError("Impresora de red invalida");
            const std::string_view piece = host.substr(start, last ? std::string_view::npos : dot - start);
            if (!plainNumber(piece, 3, true) || std::stoul(std::string(piece)) > 255) {
                throw UserError("Impresora de red invalida");
            }
            address = (address << 8) | static_cast<std::uint32_t>(std::stoul(std::string(piece)));
            // After the last part dot is npos and this wraps to 0, which does no harm because the
            // loop ends there.
            start = dot + 1;
        }
        if (!privateAddress(address)) throw UserError("La impresora de red debe estar en la red del local");
        TcpTarget t{address, static_cast<std::uint16_t>(std::stoul(std::string(portText))),
                    std::string(host) + ":" + std::string(portText)};
        return t;
    }
    if (id.rfind("spool:", 0) == 0) {
        const std::string_view name = id.substr(6);
        // Trimming only serves to refuse a blank name; the name is kept with its spaces, as the
        // queue lookup needs it.
        if (core::trim(name).empty() || name.size() > 256) throw UserError("Nombre de impresora invalido");
        return SpoolTarget{std::string(name)};
    }
    if (id.rfind("serial:", 0) == 0) {
        std::string port(id.substr(7));
        for (auto& c : port) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        // The prefix test goes first because substr(3) would throw on a shorter text.
        // "serial:com7" gives COM7, while COM0, COM07 and COM1000 are refused.
        if (port.rfind("COM", 0) != 0 || !plainNumber(std::string_view(port).substr(3), 3, false)) {
            throw UserError("Puerto COM invalido");
        }
        return SerialTarget{port};
    }
    throw UserError("Impresora desconocida");
}

void checkPrintJob(std::size_t bytes) {
    if (bytes == 0) throw UserError("Trabajo de impresion vacio");
    // The limit itself is allowed: 524288 bytes pass and 524289 do not.
    if (bytes > kMaxPrintJob) throw UserError("Trabajo de impresion demasiado grande");
}

std::map<std::string, std::string> serialPorts() {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> ports;
    const std::pair<const char*, int> families[] = {{"ttyS", 1}, {"ttyUSB", 101}, {"ttyACM", 201}};
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty walk instead of an
    // exception, and the entries from the environment still apply.
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", ec)) {
        const std::string name = entry.path().filename().string();
        for (const auto& [prefix, first] : families) {
            // min keeps substr within names shorter than the prefix; they leave an empty rest,
            // which digitsOnly refuses.
            const std::string_view rest = std::string_view(name).substr(std::min(name.size(), std::strlen(prefix)));
            if (name.rfind(prefix, 0) != 0 || !digitsOnly(rest) || rest.size() > 3) continue;
            // The kernel keeps ttyS entries for ports that are not there: those have type 0.
            if (std::string_view(prefix) == "ttyS") {
                std::ifstream type(entry.path() / "type");
                int t = 0;
                if (!(type >> t) || t == 0) continue;
            }
            const int com = first + std::stoi(std::string(rest));
            // Numbers stop at 999 to match what parsePrinterTarget accepts: ttyUSB898 becomes
            // COM999 and ttyUSB899 is left out.
            if (com <= 999 && fs::exists("/dev/" + name)) ports["COM" + std::to_string(com)] = "/dev/" + name;
        }
    }
    // Read last, so an entry here replaces a detected port of the same name. Names are stored as
    // written, and sendSerial looks them up in upper case, so write COM7, not com7.
    if (const char* extra = std::getenv("TIQUEL_SERIAL_PORTS")) {
        std::string_view list = extra;
        while (!list.empty()) {
            const auto comma = list.find(',');
            const std::string_view item = list.substr(0, comma);
            const auto eq = item.find('=');
            // An item without '=' is skipped and the rest of the list is still read.
            if (eq != std::string_view::npos)
                ports[std::string(core::trim(item.substr(0, eq)))] = std::string(core::trim(item.substr(eq + 1)));
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    return ports;
}

nlohmann::json listPrinters() {
    nlohmann::json out = nlohmann::json::array();
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (n < 0) throw UserError("No se pudo leer la lista de impresoras");
    for (int i = 0; i < n; ++i) {
        // An instance is a saved set of options for a queue that is also listed by itself;
        // skipping it keeps ids, built from the name alone, from repeating.
        if (!dests[i].name || !*dests[i].name || dests[i].instance) continue;
        out.push_back({{"id", std::string("spool:") + dests[i].name}, {"name", dests[i].name}, {"connection", "usb"}});
    }
    // The JSON entries hold copies of the names, so the array can go now.
    cupsFreeDests(n, dests);
    // COM10 sorts before COM2, as the ports are listed by name.
    std::vector<std::string> names;
    for (const auto& [com, path] : serialPorts()) names.push_back(com);
    std::sort(names.begin(), names.end());
    for (const auto& com : names) out.push_back({{"id", "serial:" + com}, {"name", com}, {"connection", "serial"}});
    return out;
}

void sendToPrinter(const PrinterTarget& target, const std::vector<std::uint8_t>& job) {
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            // Each type compiles only its own branch. A new alternative in PrinterTarget needs one
            // here too, as otherwise visit would accept it and send nothing.
            if constexpr (std::is_same_v<T, SpoolTarget>) sendSpool(t, job);
            if constexpr (std::is_same_v<T, SerialTarget>) sendSerial(t, job);
            if constexpr (std::is_same_v<T, TcpTarget>) sendTcp(t, job);
        },
        target);
}

}  // namespace tiquel::host
