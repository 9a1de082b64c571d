#pragma once
// The application layer as the host sees it: the on-device database, prepared at start,
// and every domain's commands.
#include <memory>

#include "access/device_identity.hpp"
#include "approvals/approval_commands.hpp"
#include "catalog/catalog_commands.hpp"
#include "core/async.hpp"
#include "core/clock.hpp"
#include "corrections/correction_commands.hpp"
#include "credit/customer_directory.hpp"
#include "credit/fiados_commands.hpp"
#include "device/device_commands.hpp"
#include "einvoice/device_signing.hpp"
#include "einvoice/outbox_runner.hpp"
#include "exports/export_commands.hpp"
#include "login/admin_password.hpp"
#include "login/login_commands.hpp"
#include "pos/numbering.hpp"
#include "pos/printing.hpp"
#include "pos/receipt_window.hpp"
#include "pos/sale_recording.hpp"
#include "pos/sales_list.hpp"
#include "pos/sales_screen.hpp"
#include "settings/billing_settings.hpp"
#include "settings/business_settings.hpp"
#include "shell/shell_commands.hpp"
#include "shifts/shift_commands.hpp"
#include "staff/access_invitation.hpp"
#include "staff/staff_commands.hpp"
#include "store/database.hpp"
#include "store/local_store.hpp"
#include "store/settings.hpp"
#include "sync/cloud_session.hpp"
#include "sync/cloud_settings.hpp"
#include "sync/series_refresh.hpp"
#include "sync/sync_commands.hpp"

namespace tiquel::app {

struct Options {
    shell::Environment env;
    // Fill a new, empty data folder with the demonstration businesses (make run).
    bool demo_data_when_new = false;
    // With the demonstration businesses just made: the main one's owner in the cloud (the
    // demonstration password) and this device its till (make run).
    bool demo_cloud = false;
    // The printers the host reaches; empty where there is no host.
    pos::PrinterAccess printers;
    // The cloud this device synchronises with, when the launcher names one.
    std::optional<sync::CloudConnection> cloud;
    // The application loop and the blocking workers; synchronisation runs on them.
    core::EventLoop* loop = nullptr;
    core::WorkerPool* workers = nullptr;
    // The host's device identity; throws when the host cannot give one.
    std::function<access::DeviceIdentity()> native_identity;
    // What the device tells the cloud about itself: the webview's user agent and graphics
    // renderer, and the processor count.
    std::string user_agent, renderer;
    int processors = 0;
};

class Application {
public:
    // Opens (creating or upgrading) the database in the data folder and prepares it.
    explicit Application(Options options);

    void register_commands(core::CommandTable& table);
    store::Database& database() { return *db_; }
    store::LocalStore& local_store() { return *local_; }

private:
    void start_device_access();
    std::optional<std::string> terminal_id() const;
    void may_sell_here() const;
    shell::Session session() const;
    void follow_device(const device::DeviceState& s);
    void start_login();
    void seed_demo_cloud();

    Options options_;
    core::Clock clock_ = core::wall_clock();
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<store::LocalStore> local_;
    std::unique_ptr<store::SettingsStore> settings_;
    store::SettingsStore session_;
    shell::ShellState shell_;
    std::unique_ptr<pos::DocumentNumbering> numbering_;
    std::unique_ptr<pos::SaleRecorder> recorder_;
    std::unique_ptr<pos::SalesScreen> sales_;
    std::unique_ptr<pos::ReceiptWindow> receipts_;
    std::unique_ptr<shifts::ShiftCommands> shifts_;
    std::unique_ptr<credit::CreditAccounts> credit_;
    std::unique_ptr<credit::FiadosCommands> fiados_;
    std::unique_ptr<exports::ExportCommands> exports_;
    std::unique_ptr<settings::BusinessSettings> business_settings_;
    std::unique_ptr<settings::BillingSettings> billing_settings_;
    std::unique_ptr<credit::CustomerDirectory> customers_;
    std::unique_ptr<pos::SalesList> sales_list_;
    std::unique_ptr<corrections::SaleCorrections> corrections_;
    std::unique_ptr<corrections::CorrectionCommands> correction_commands_;
    std::unique_ptr<einvoice::SigningKeys> signing_keys_;
    std::unique_ptr<einvoice::DeviceSigning> device_signing_;
    std::unique_ptr<login::AdminPasswordCheck> password_check_;
    std::unique_ptr<catalog::CatalogCommands> catalog_;
    std::unique_ptr<staff::StaffCommands> staff_;
    std::unique_ptr<staff::AccessInvitation> invitation_;
    std::unique_ptr<staff::PendingInvitations> pending_invitations_;
    std::unique_ptr<pos::Printing> printing_;
    std::unique_ptr<core::Timers> timers_;
    std::unique_ptr<sync::SyncCommands> sync_;
    std::unique_ptr<sync::SeriesRefresh> series_;
    std::unique_ptr<einvoice::OutboxRunner> outbox_;
    std::unique_ptr<device::DeviceAccess> device_;
    std::unique_ptr<sync::CloudSession> cloud_session_;
    std::unique_ptr<device::RemoteAdmin> remote_admin_;
    std::unique_ptr<device::DeviceCommands> device_commands_;
    std::unique_ptr<store::Lockout> lockout_;
    std::unique_ptr<approvals::Approvals> approvals_;
    std::unique_ptr<approvals::ApprovalCommands> approval_commands_;
    std::unique_ptr<login::LoginService> login_;
    std::unique_ptr<login::LoginCommands> login_commands_;
    bool online_ = true;
    bool demo_seed_ = false;
};

// The database file inside a data folder.
std::filesystem::path database_file(const std::filesystem::path& data_dir);

}  // namespace tiquel::app
