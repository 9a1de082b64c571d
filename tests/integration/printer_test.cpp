// The printer commands against real peers: a network printer listening inside a network
// namespace (a private 10.x address, as in a shop), a CUPS server with a raw queue writing to a
// file, and a pseudo-terminal standing for a serial port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "documents/escpos.hpp"
#include "printer.hpp"
#include "process.hpp"
#include "run_tool.hpp"
#include "test_util.hpp"

using namespace tiquel::host;
using tiquel::test::error_of;
using tiquel::test::read_disk;
using tiquel::test::run_tool;

namespace {

// Print jobs go over three transports to a peer the test controls, and the bytes that arrive are
// compared with the bytes sent. One fixed receipt serves all three, while target and size rules
// are checked separately without sending. Peers in other processes signal through files, which
// waitFor polls, and those processes must be reaped before a test ends. The CUPS and serial tests
// also steer the code through environment variables, which belong to the whole test process and
// are removed again afterwards.
std::vector<std::uint8_t> receiptBytes() {
    using tiquel::documents::ReceiptBlock;
    return tiquel::documents::encodeReceipt(
        {ReceiptBlock::textBlock("PANADERÍA EL TRIGAL", "center", true, 2), ReceiptBlock::columns("Total", "S/ 7.20"),
         ReceiptBlock::qr("20100070970|03|B001|1|1.10|7.20|2026-12-13|-|00000000|h|")},
        {"epson", 80, "cp850", true, true});
}

// The range constructor keeps zero bytes, which printer commands may contain, so the comparison
// covers the full job.
std::string asText(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Parses the target and then checks the size, without sending anything. A bad target therefore
// hides a bad size, which the "tcp:nada" row with 0 bytes relies on.
std::string sendError(const std::string& id, std::size_t bytes) {
    return error_of([&] {
        const auto target = parsePrinterTarget(id);
        checkPrintJob(bytes);
    });
}

// `waited` counts only the sleeps, so slow checks can make the real wait longer than `ms`. The
// last call after the loop catches a condition that came true during the final sleep; with `ms` at
// 0 it is the only check.
bool waitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace

TEST(Printers, TargetsAndJobsAreCheckedInOrder) {
    // The longest accepted name is 256 characters; the row that adds one more must fail.
    const std::string name256(256, 'n');
    // The rows sit on both sides of each limit. Leading zeros are refused in ports, addresses and
    // COM numbers alike, while "com7" passes in lower case and the prefix "TCP:" does not.
    struct Case {
        std::string id;
        std::size_t bytes;
        std::string error;
    } cases[] = {
        {"spool:" + name256, 10, "(sin error)"},
        {"spool:" + name256 + "n", 10, "Nombre de impresora invalido"},
        {"spool:   ", 10, "Nombre de impresora invalido"},
        {"serial:com7", 10, "(sin error)"},
        {"serial:COM999", 10, "(sin error)"},
        {"serial:COM0", 10, "Puerto COM invalido"},
        {"serial:COM07", 10, "Puerto COM invalido"},
        {"serial:COM1000", 10, "Puerto COM invalido"},
        {"serial:", 10, "Puerto COM invalido"},
        {"serialCOM7", 10, "Impresora desconocida"},
        {"tcp", 10, "Impresora desconocida"},
        {"usb:x", 10, "Impresora desconocida"},
        {"TCP:192.168.1.50:9100", 10, "Impresora desconocida"},
        {"tcp:192.168.1.50:9100", 10, "(sin error)"},
        {"tcp:192.168.001.50:9100", 10, "Impresora de red invalida"},
        {"tcp:impresora.local:9100", 10, "Impresora de red invalida"},
        {"tcp:192.168.1.50:09100", 10, "Impresora de red invalida"},
        {"tcp:192.168.1.50:65536", 10, "Impresora de red invalida"},
        {"tcp:192.168.1.50", 10, "Impresora de red invalida"},
        {"tcp:192.168.1:9100", 10, "Impresora de red invalida"},
        {"tcp:[fe80::1]:9100", 10, "Impresora de red invalida"},
        {"tcp:203.0.113.5:9100", 10, "La impresora de red debe estar en la red del local"},
        {"tcp:127.0.0.1:9100", 10, "La impresora de red debe estar en la red del local"},
        {"tcp:172.31.0.9:9100", 10, "(sin error)"},
        {"tcp:172.32.0.9:9100", 10, "La impresora de red debe estar en la red del local"},
        {"tcp:169.254.3.4:9100", 10, "(sin error)"},
        {"tcp:10.0.0.1:1", 10, "(sin error)"},
        {"tcp:nada", 0, "Impresora de red invalida"},  // the target's error comes first
        {"tcp:10.0.0.1:9100", 0, "Trabajo de impresion vacio"},
        {"tcp:10.0.0.1:9100", kMaxPrintJob, "(sin error)"},
        {"tcp:10.0.0.1:9100", kMaxPrintJob + 1, "Trabajo de impresion demasiado grande"},
    };
    for (const auto& c : cases) EXPECT_EQ(sendError(c.id, c.bytes), c.error) << c.id << " " << c.bytes;
}

// A shop's network printer: port 9100 on 10.x inside a namespace of its own.
class NetworkPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        ns_ = "tiquel" + std::to_string(getpid());
        // Linux allows 15 characters in an interface name. "tq", at most five digits and the final
        // letter make eight.
        veth_ = "tq" + std::to_string(getpid() % 100000);
        // The && chain stops at the first failure. The peer is moved into the namespace before it
        // gets its address, because an interface loses its addresses when it changes namespace.
        const std::string cmds = "ip netns add " + ns_ + " && ip link add " + veth_ + "a type veth peer name " + veth_ +
                                 "b && ip link set " + veth_ + "b netns " + ns_ + " && ip addr add 10.201.7.1/24 dev " +
                                 veth_ + "a && ip link set " + veth_ + "a up && ip netns exec " + ns_ +
                                 " ip addr add 10.201.7.2/24 dev " + veth_ + "b && ip netns exec " + ns_ +
                                 " ip link set " + veth_ + "b up && ip netns exec " + ns_ + " ip link set lo up";
        const auto r = run_tool("(" + cmds + ") 2>&1");
        if (r.status != 0) {
            // GoogleTest still calls TearDown after a skip, but `ready_` is false then and it
            // returns at once, so a half-made setup has to be removed here.
            run_tool("ip netns del " + ns_ + " 2>/dev/null; ip link del " + veth_ + "a 2>/dev/null");
            GTEST_SKIP() << "no se pudo crear el espacio de red de la prueba (hace falta root): " << r.out;
        }
        ready_ = true;
    }
    void TearDown() override {
        if (!ready_) return;
        // Deleting the namespace normally takes the veth pair with it. The second command runs
        // regardless, and its complaint about a missing link is discarded.
        run_tool("ip netns del " + ns_ + " 2>/dev/null; ip link del " + veth_ + "a 2>/dev/null");
    }
    // A printer in the namespace: `mode` "read" keeps every byte in `out`, "stall" accepts and never reads.
    pid_t printer(const std::string& mode, const std::filesystem::path& out) {
        // The ".ready" file is made after listen(), so a sender that waits for it cannot connect
        // too early. The data is written out only when the sender has closed the connection.
        const std::string script =
            "import socket,sys,time\n"
            "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            // A receipt printer has a small input buffer.
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
            "s.bind(('10.201.7.2',9100)); s.listen(1); open(sys.argv[2]+'.ready','w').close()\n"
            "c,_=s.accept()\n"
            "if sys.argv[1]=='stall':\n time.sleep(60)\n"
            "data=b''\n"
            "while True:\n b=c.recv(65536)\n if not b: break\n data+=b\n"
            "open(sys.argv[2],'wb').write(data)\n";
        // `ip netns exec` replaces itself with python3, so this pid is the printer itself and can
        // be killed or waited for directly. _exit is reached only if execl fails, and it leaves
        // the test's exit handlers unrun in the child.
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/usr/sbin/ip", "ip", "netns", "exec", ns_.c_str(), "/usr/bin/python3", "-c", script.c_str(),
                  mode.c_str(), out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(out.string() + ".ready"); }, 10000));
        return pid;
    }
    std::string ns_, veth_;
    bool ready_ = false;
    tiquel::test::TempDir dir_;
};

TEST_F(NetworkPrinter, ReceivesTheEncodedReceiptUnchanged) {
    const auto out = dir_.path() / "printed.bin";
    const pid_t pid = printer("read", out);
    const auto job = receiptBytes();
    sendToPrinter(parsePrinterTarget("tcp:10.201.7.2:9100"), job);
    // The file is written after the last byte arrives, so reading it before the process has ended
    // could find it missing or cut short.
    waitpid(pid, nullptr, 0);  // the printer has read everything and kept it
    EXPECT_EQ(read_disk(out), asText(job));
    // Nobody listens on another port: the connection is refused at once.
    EXPECT_EQ(error_of([&] { sendToPrinter(parsePrinterTarget("tcp:10.201.7.2:9101"), job); }),
              "La impresora 10.201.7.2:9101 no responde");
}

TEST_F(NetworkPrinter, APrinterThatStopsReadingTimesOut) {
    const pid_t pid = printer("stall", dir_.path() / "stalled.bin");
    // This is the largest job that checkPrintJob accepts.
    const std::vector<std::uint8_t> big(kMaxPrintJob, 'x');
    // Far more than the buffers on both sides hold, so the send waits for a reader that never comes.
    const auto start = std::chrono::steady_clock::now();
    const std::string error = error_of([&] { sendToPrinter(parsePrinterTarget("tcp:10.201.7.2:9100"), big); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, "Se corto la impresion en 10.201.7.2:9100");
    EXPECT_GE(took, std::chrono::seconds(5));   // the send time-out
    EXPECT_LT(took, std::chrono::seconds(40));  // a few 5 s waits while the window trickles, never a hang
    // The stalled printer sleeps for 60 seconds, so it is killed instead of awaited; waitpid then
    // reaps it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A CUPS server of the test's own with a raw queue whose device keeps each job in a file (a
// small backend of the test, next to the backends and helpers CUPS ships).
TEST(PrintServer, ARawQueueGetsTheJobUnchanged) {
    tiquel::test::TempDir dir;
    const auto root = dir.path();
    for (const char* d : {"spool", "cache", "state", "bin/backend"}) std::filesystem::create_directories(root / d);
    // ServerBin takes one directory, so the shipped helpers are linked into the test's own.
    // `backend` is left out of the links because it is a real directory that holds the test's
    // script. Helpers that are not installed are skipped.
    for (const char* d : {"daemon", "filter", "notifier", "cgi-bin", "monitor", "driver"}) {
        if (std::filesystem::exists(std::string("/usr/lib/cups/") + d)) {
            std::filesystem::create_directory_symlink(std::string("/usr/lib/cups/") + d, root / "bin" / d);
        }
    }
    // Called without arguments, the backend announces its device; otherwise it copies the job from
    // the sixth argument or from standard input. It writes to ".part" and renames at the end, so
    // once `out` exists it is complete, which the wait below depends on.
    std::ofstream(root / "bin/backend/tofile")
        << "#!/bin/sh\n"
           "if [ $# -eq 0 ]; then echo 'direct tofile \"Unknown\" \"Archivo de prueba\"'; exit 0; fi\n"
           "out=\"${DEVICE_URI#tofile:}\"\n"
           "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
           "mv \"$out.part\" \"$out\"\n";
    // CUPS runs a backend only when nobody else may change it.
    std::filesystem::permissions(root / "bin/backend/tofile", std::filesystem::perms::owner_all);
    // The port falls between 20000 and 39999; a pid of 45123, for example, gives 25123.
    const int port = 20000 + getpid() % 20000;
    // The server listens on loopback and its policy asks for no login, so lpadmin can add the
    // queue without a password.
    std::ofstream(root / "cupsd.conf") << "Listen 127.0.0.1:" << port << "\nLogLevel warn\nBrowsing No\n"
                                       << "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                       << "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n"
                                       << "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n";
    // Spool, cache, state and error log are kept under the temporary directory, apart from any
    // CUPS installed on the machine.
    std::ofstream(root / "cups-files.conf")
        << "ServerRoot " << root.string() << "\nServerBin " << (root / "bin").string() << "\nRequestRoot "
        << (root / "spool").string() << "\nCacheDir " << (root / "cache").string() << "\nStateDir "
        << (root / "state").string() << "\nTempDir " << (root / "spool").string() << "\nErrorLog "
        << (root / "error_log").string() << "\nAccessLog /dev/null\nPageLog /dev/null\nSystemGroup root\n";
    // With -f the daemon stays in the foreground, so the forked pid is cupsd itself and stop() can
    // signal and reap it.
    const pid_t cupsd = fork();
    if (cupsd == 0) {
        execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (root / "cupsd.conf").c_str(), "-s",
              (root / "cups-files.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto stop = [&] {
        kill(cupsd, SIGTERM);
        waitpid(cupsd, nullptr, 0);
    };
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const auto out = root / "printed.bin";
    bool added = false;
    // The server may not be listening yet, so adding the queue is retried up to 100 times with 100
    // ms between tries.
    for (int i = 0; i < 100 && !added; ++i) {
        added =
            run_tool("lpadmin -h " + server + " -p tiquel -E -v tofile:" + out.string() + " -m raw 2>&1").status == 0;
        if (!added) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // FAIL returns from the test at once, so the daemon has to be stopped first.
    if (!added) {
        stop();
        FAIL() << "cupsd no acepto la cola: " << read_disk(root / "error_log");
    }
    // The CUPS client library reads this variable, which points the listing and the job at the
    // test's server. It is unset at the end so that later tests do not look for a stopped one.
    setenv("CUPS_SERVER", server.c_str(), 1);
    const auto printers = listPrinters();
    bool listed = false;
    for (const auto& p : printers)
        listed |= p["id"] == "spool:tiquel" && p["name"] == "tiquel" && p["connection"] == "usb";
    EXPECT_TRUE(listed) << printers.dump();
    const auto job = receiptBytes();
    sendToPrinter(parsePrinterTarget("spool:tiquel"), job);
    // The job is printed by another process after it has been queued, so the file may appear some
    // time after the send returns.
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(out); }, 20000)) << read_disk(root / "error_log");
    EXPECT_EQ(read_disk(out), asText(job));
    EXPECT_EQ(error_of([&] { sendToPrinter(parsePrinterTarget("spool:no-existe"), job); }),
              "No se encontro la impresora no-existe");
    unsetenv("CUPS_SERVER");
    stop();
}

TEST(SerialPrinter, APseudoTerminalStandsForThePort) {
    // `slave` stays open for the whole test: on Linux, reading the master fails once no one holds
    // the other end, which would end the reader early.
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // In its default mode a terminal rewrites output, for example a line feed into carriage return
    // and line feed. Raw mode lets the receipt through byte for byte.
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // The variable maps a COM name to a device path, as in COM7=/dev/pts/3.
    setenv("TIQUEL_SERIAL_PORTS", (std::string("COM7=") + name).c_str(), 1);
    EXPECT_EQ(serialPorts().at("COM7"), name);
    bool listed = false;
    for (const auto& p : listPrinters()) listed |= p["id"] == "serial:COM7" && p["name"] == "COM7";
    EXPECT_TRUE(listed);
    const auto job = receiptBytes();
    std::string got;
    // The terminal's buffer is small, so a sender with no reader could block. `got` belongs to
    // this thread until join(), and is compared only after that.
    std::thread reader([&] {
        char buf[4096];
        while (got.size() < job.size()) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    sendToPrinter(parsePrinterTarget("serial:com7"), job);
    reader.join();
    EXPECT_EQ(got, asText(job));
    // COM8 is not in the mapping, so there is no device to open.
    EXPECT_EQ(error_of([&] { sendToPrinter(parsePrinterTarget("serial:COM8"), job); }),
              "No se pudo abrir COM8; revise que la impresora este conectada");
    unsetenv("TIQUEL_SERIAL_PORTS");
    close(slave);
    close(master);
}
