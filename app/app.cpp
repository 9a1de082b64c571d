#include "app.hpp"

#include "core/errors.hpp"
#include "core/event_loop.hpp"
#include "core/log.hpp"
#include "store/schema.hpp"

namespace tiquel::app {

std::filesystem::path database_file(const std::filesystem::path& data_dir) {
    return data_dir / (std::string(store::kDatabaseName) + ".sqlite");
}

Application::Application(Options options) : options_(std::move(options)) {
    const auto file = database_file(options_.env.data_dir);
    const bool is_new = !std::filesystem::exists(file);
    db_ = std::make_unique<store::Database>(file);
    local_ = std::make_unique<store::LocalStore>(*db_);
    settings_ = std::make_unique<store::SettingsStore>(options_.env.data_dir / "settings.json");
    if (options_.cloud) sync::save_cloud_connection(*settings_, *options_.cloud);
    const bool demo = options_.demo_data_when_new && is_new;
    local_->initialize(demo);
    if (demo) log::info("store", "datos de demostracion cargados");
    numbering_ = std::make_unique<pos::DocumentNumbering>(*settings_);
    recorder_ = std::make_unique<pos::SaleRecorder>(*db_, *numbering_);
    sales_ = std::make_unique<pos::SalesScreen>(*db_, [this] {
        if (!shell_.user) throw UserError("Inicie sesión para abrir los módulos.");
        return pos::Seller{shell_.activeTenantId, *shell_.user};
    });
    sales_->use_recorder(*recorder_);
    receipts_ = std::make_unique<pos::ReceiptWindow>(*db_, *recorder_, [this] {
        if (!shell_.user) throw UserError("Inicie sesión para abrir los módulos.");
        return shell_.activeTenantId;
    });
    shifts_ = std::make_unique<shifts::ShiftCommands>(*db_, [this] {
        if (!shell_.user) throw UserError("Inicie sesion para abrir la caja");
        return shifts::Actor{shell_.activeTenantId, *shell_.user};
    });
    printing_ = std::make_unique<pos::Printing>(
        *db_, *settings_,
        [this] {
            if (!shell_.user) throw UserError("Inicie sesión para abrir los módulos.");
            return shell_.activeTenantId;
        },
        options_.printers);
    if (options_.loop && options_.workers) {
        timers_ = sync::loop_timers(*options_.loop);
        sync_ = std::make_unique<sync::SyncCommands>(
            *db_, *settings_, *timers_, sync::worker_offload(*options_.loop, *options_.workers),
            [loop = options_.loop](std::function<void()> task) { loop->post(std::move(task)); },
            [this]() -> std::optional<std::string> {
                if (!shell_.user || shell_.activeTenantId.empty()) return std::nullopt;
                return shell_.activeTenantId;
            },
            // The device's identity and the cloud account's token come with device access and
            // cloud login; until then the cloud sees the public key alone.
            [] { return sync::CloudIdentity{}; });
        recorder_->setQueueListener([this](const std::string& tenant) { sync_->queue_changed(tenant); });
        // A device without its own access synchronises for the signed-in user only.
        shell_.loggedOut = [this] { sync_->runner().stop(); };
    }
    shell_.saleInProgress = [this] { return sales_->has_lines(); };
    shell_.activeShift = [this]() -> std::optional<nlohmann::json> {
        const auto current = shifts_->current();
        if (current["shift"].is_null()) return std::nullopt;
        return current["shift"];
    };
}

void Application::register_commands(core::CommandTable& table) {
    shell::register_commands(table, options_.env, {*db_, *settings_, session_}, shell_);
    sales_->register_commands(table);
    receipts_->register_commands(table);
    shifts_->register_commands(table);
    printing_->register_commands(table);
    if (sync_) sync_->register_commands(table);
}

}  // namespace tiquel::app
