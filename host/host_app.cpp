/*
 * Connects the desktop host to the application: it owns the start-up and shutdown order and
 * registers the commands that need the operating system. The constructor puts the native commands
 * in the table, fills the options with pointers to the shared loop and workers and with callbacks
 * for identity and printing, then builds the application, which adds its own commands to the same
 * table. Printing can therefore be reached both by native command and through the application's
 * callbacks, over the same parse, check and send functions. Saving an export decodes its base64
 * text and writes it to the download folder.
 */
#include "host_app.hpp"

#include "device_identity.hpp"

#include <fstream>
#include <thread>

#include <openssl/evp.h>

#include "app.hpp"
#include "core/errors.hpp"
#include "core/product.hpp"
#include "exports/saving.hpp"
#include "open_external.hpp"
#include "platform/platform.hpp"
#include "printer.hpp"

namespace tiquel::host {

nlohmann::json save_download(const std::string& name, const std::string& base64) {
    std::string bytes(base64.size(), '\0');
    // The decoder yields three bytes for every four characters and counts padding as zero bytes,
    // so the buffer of base64.size() bytes is large enough and n may exceed the real length.
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
    if (n < 0 || base64.size() % 4 != 0) throw UserError("El archivo llegó dañado; vuelva a exportarlo.");
    // The '=' signs at the end tell how many of the decoded bytes are filler. For "TWE=", n is 3
    // and padding is 1, which leaves the two bytes "Ma".
    const std::size_t padding = base64.empty() ? 0 : base64.size() - base64.find_last_not_of('=') - 1;
    bytes.resize(static_cast<std::size_t>(n) - padding);
    const auto path = exports::available_path(platform::download_folder(), name);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw UserError("No se pudo guardar el archivo en Descargas.");
    return {{"path", path.string()}, {"name", path.filename().string()}};
}

void register_native_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Json;
    table.add("open_external", {{"url", ArgType::Text}}, core::Runs::OnCaller, [](const Json& args) -> Json {
        open_external(args["url"].get<std::string>(), product::kWhatsAppPrefix, platform::open_in_browser);
        return nullptr;
    });
    // An exported file goes to the download folder under a name that never overwrites another.
    table.add("save_file", {{"fileName", ArgType::Text}, {"data", ArgType::Text}}, core::Runs::OnWorker,
              [](const Json& args) -> Json { return save_download(args["fileName"], args["data"]); });
    // Printers block (network time-outs, the print server): both run on a worker.
    table.add("printer_list", {}, core::Runs::OnWorker, [](const Json&) -> Json {
        // A UserError passes through with its own text; other standard exceptions are replaced by
        // one general message for the user.
        try {
            return listPrinters();
        } catch (const UserError&) {
            throw;
        } catch (const std::exception&) {
            throw UserError("La impresion se interrumpio");
        }
    });
    table.add("printer_send", {{"printerId", ArgType::Text}, {"data", ArgType::Bytes}}, core::Runs::OnWorker,
              [](const Json& args) -> Json {
                  // The printer id is parsed and the size checked before the bytes are copied, so
                  // a refused job costs no copy. Both calls stand outside the try block, so their
                  // exceptions leave unchanged.
                  const PrinterTarget target = parsePrinterTarget(args["printerId"].get<std::string>());
                  checkPrintJob(args["data"].size());
                  std::vector<std::uint8_t> job;
                  job.reserve(args["data"].size());
                  // The bytes arrive as a JSON array of numbers, so each element is converted on
                  // its own.
                  for (const auto& b : args["data"]) job.push_back(static_cast<std::uint8_t>(b.get<int>()));
                  try {
                      sendToPrinter(target, job);
                  } catch (const UserError&) {
                      throw;
                  } catch (const std::exception&) {
                      throw UserError("La impresion se interrumpio");
                  }
                  return nullptr;
              });
}

void prepare_data_dir(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    // Replacing the permissions sets exactly 0700, also on a folder that already existed with
    // wider ones; create_directories alone would leave those as they were.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

// The loop and the four workers must exist before the table that refers to them, and the table
// before commands are registered. The application comes last because its options point to the loop
// and the workers, which must outlive it.
HostApp::HostApp(std::filesystem::path data_dir, bool demo_data_when_new, std::optional<sync::CloudConnection> cloud,
                 bool demo_cloud)
    : data_dir_(std::move(data_dir)), workers_(4), table_(loop_, workers_) {
    register_native_commands(table_);
    // The device's identity for the cloud; its secret stays in the user's data folder.
    table_.add("device_identity", {}, core::Runs::OnCaller, [dir = data_dir_](const core::Json&) -> core::Json {
        return device_identity(
            {{"/etc/machine-id", "/var/lib/dbus/machine-id"}, dir / "device-secret", product::kDeviceIdLabel});
    });
    // Built here, before any command can run; from then on only the loop thread uses it.
    app::Options options;
    options.env = {data_dir_, "DESKTOP"};
    options.demo_data_when_new = demo_data_when_new;
    options.demo_cloud = demo_cloud;
    options.cloud = std::move(cloud);
    options.loop = &loop_;
    options.workers = &workers_;
    // The callback holds its own copy of the folder path and uses the same sources as the
    // device_identity command, so both give the same id and share one secret file.
    options.native_identity = [dir = data_dir_] {
        const auto id = device_identity(
            {{"/etc/machine-id", "/var/lib/dbus/machine-id"}, dir / "device-secret", product::kDeviceIdLabel});
        return access::DeviceIdentity{id["deviceId"], id["secret"]};
    };
    // Until the window reports its own (device.reportInfo).
    options.user_agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
    // hardware_concurrency may return 0 when the number is unknown, so this option can be 0.
    options.processors = static_cast<int>(std::thread::hardware_concurrency());
    options.printers.list = [] { return listPrinters(); };
    // The parsed target is dropped: the call is made only for the exception that reports an
    // unusable id.
    options.printers.check = [](const std::string& id) { parsePrinterTarget(id); };
    options.printers.send = [](const std::string& id, const std::vector<std::uint8_t>& bytes) {
        const PrinterTarget target = parsePrinterTarget(id);
        checkPrintJob(bytes.size());
        sendToPrinter(target, bytes);
    };
    app_ = std::make_unique<app::Application>(std::move(options));
    app_->register_commands(table_);
}

HostApp::~HostApp() {
    // Workers may still post results to the loop: stop them first.
    workers_.stop();
    // The application is destroyed only after the loop has been stopped, because work run by the
    // loop uses it.
    loop_.stop();
    app_.reset();
}

}  // namespace tiquel::host
