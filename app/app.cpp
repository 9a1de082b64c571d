#include "app.hpp"

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/event_loop.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "credit/ledger.hpp"
#include "service_orders/attention.hpp"
#include "shell/boot.hpp"
#include "shell/home.hpp"
#include "shell/modules.hpp"
#include "store/business.hpp"
#include "store/demo_data.hpp"
#include "store/schema.hpp"

namespace tiquel::app {

std::filesystem::path database_file(const std::filesystem::path& data_dir) {
    return data_dir / (std::string(store::kDatabaseName) + ".sqlite");
}

// The counter's commands check here what the shell checks before showing it: a signed-in
// user whose role and modules open the till, on a device that may show it.
void Application::may_sell_here() const {
    if (!shell::may_render(shell::user_access_from(shell::require_session(shell_).user), shell_.deviceClass, "POS"))
        throw UserError(std::string(shell::kRestrictedText));
}

// The signed-in user's session on this till.
shell::Session Application::session() const {
    shell::Session s = shell::require_session(shell_);
    s.terminalId = terminal_id();
    s.terminalName = device_ ? device_->state().deviceName : std::string();
    return s;
}

Application::Application(Options options) : options_(std::move(options)) {
    const auto file = database_file(options_.env.data_dir);
    const bool is_new = !std::filesystem::exists(file);
    db_ = std::make_unique<store::Database>(file);
    local_ = std::make_unique<store::LocalStore>(*db_);
    settings_ = std::make_unique<store::SettingsStore>(options_.env.data_dir / "settings.json");
    if (options_.cloud) sync::save_cloud_connection(*settings_, *options_.cloud);
    const bool demo = options_.demo_data_when_new && is_new;
    try {
        local_->initialize(demo);
    } catch (const std::exception& e) {
        // The start goes on to the login; what failed runs again at the next start.
        log::warn("store", std::string("no se pudo preparar el almacen local: ") + e.what());
    }
    demo_seed_ = demo && options_.demo_cloud && options_.cloud;
    if (demo) log::info("store", "datos de demostracion cargados");
    numbering_ = std::make_unique<pos::DocumentNumbering>(*settings_);
    recorder_ = std::make_unique<pos::SaleRecorder>(*db_, *numbering_);
    sales_ = std::make_unique<pos::SalesScreen>(*db_, [this] {
        may_sell_here();
        return session();
    });
    sales_->use_recorder(*recorder_);
    receipts_ = std::make_unique<pos::ReceiptWindow>(*db_, *recorder_, [this] {
        may_sell_here();
        return shell_.activeTenantId;
    });
    // A cloud on this machine (make run) serves the receipt links itself.
    receipts_->set_link_site([this] {
        const auto c = sync::cloud_connection(*settings_);
        return c && sync::is_local_cloud(c->url) ? c->url : std::string();
    });
    shifts_ = std::make_unique<shifts::ShiftCommands>(*db_, [this] { return session(); });
    // The drawer is the till's: whoever may not sell here may not count it either.
    shifts_->set_module_guard([this] { may_sell_here(); });
    lockout_ = std::make_unique<store::Lockout>(*db_);
    approvals_ = std::make_unique<approvals::Approvals>(*db_, *lockout_);
    shifts_->use_approvals(*approvals_);
    approval_commands_ = std::make_unique<approvals::ApprovalCommands>(*db_, *approvals_, [this] { return session(); });
    // Passwords typed at the counter and the staff screen are hashed on the workers, when the
    // program has them; the cloud's login is asked once the device has its cloud session.
    const core::Background passwords = options_.loop && options_.workers
                                           ? core::worker_background(*options_.loop, *options_.workers)
                                           : core::inline_background();
    password_check_ = std::make_unique<login::AdminPasswordCheck>(
        *db_, [this] { return cloud_session_.get(); }, passwords);
    catalog_ = std::make_unique<catalog::CatalogCommands>(
        *db_, [this] { return session(); }, core::wall_clock(), password_check_->check());
    staff_ = std::make_unique<staff::StaffCommands>(
        *db_, [this] { return session(); }, password_check_->check());
    credit_ = std::make_unique<credit::CreditAccounts>(*db_);
    fiados_ = std::make_unique<credit::FiadosCommands>(*db_, *credit_, [this] { return session(); });
    fiados_->use_sales(*recorder_, *approvals_);
    customers_ = std::make_unique<credit::CustomerDirectory>(*db_, *credit_, [this] { return session(); });
    sales_list_ = std::make_unique<pos::SalesList>(*db_, [this] { return session(); });
    corrections_ = std::make_unique<corrections::SaleCorrections>(*db_, *numbering_, *approvals_);
    correction_commands_ = std::make_unique<corrections::CorrectionCommands>(*db_, *corrections_, *approvals_,
                                                                             [this] { return session(); });
    correction_commands_->register_appliers();
    exports_ = std::make_unique<exports::ExportCommands>(*db_, [this] { return session(); });
    business_settings_ = std::make_unique<settings::BusinessSettings>(
        *db_, [this] { return session(); }, password_check_->check());
    printing_ = std::make_unique<pos::Printing>(
        *db_, *settings_,
        [this] {
            may_sell_here();
            return shell_.activeTenantId;
        },
        options_.printers,
        // A printer that refuses holds no thread: the send runs on a worker, the waits are timers.
        options_.loop && options_.workers
            ? pos::PrintQueue(pos::sendOnWorkers(*options_.workers, *options_.loop), pos::afterOnLoop(*options_.loop))
            : pos::PrintQueue(pos::sendInline(), pos::afterInline()));
    if (options_.loop && options_.workers) {
        timers_ = core::loop_timers(*options_.loop);
        start_device_access();
        sync_ = std::make_unique<sync::SyncCommands>(
            *db_, *settings_, *timers_, core::worker_background(*options_.loop, *options_.workers),
            [loop = options_.loop](std::function<void()> task) { loop->post(std::move(task)); },
            [this]() -> std::optional<std::string> {
                if (!shell_.user || shell_.activeTenantId.empty()) return std::nullopt;
                return shell_.activeTenantId;
            },
            // The cloud account's token arrives with the cloud login.
            [this] { return device_->cloud_identity(); }, [this] { return device_->state().status == "APPROVED"; });
        // A manager's cloud access: the store goes up first, so that the cloud knows the person.
        invitation_ = std::make_unique<staff::AccessInvitation>(
            [this](const std::string& tenant, std::function<void(sync::CycleResult)> done) {
                sync_->runner().runSyncCycle(tenant, std::move(done));
            },
            *cloud_session_);
        pending_invitations_ = std::make_unique<staff::PendingInvitations>(*cloud_session_);
        staff_->set_row_errors([this](const std::string& tenant, const std::string& id) {
            return sync_->runner().uploader().held_message("users", tenant, id);
        });
        staff_->set_inviter([this](const std::string& tenant, const std::string& email,
                                   std::function<void(std::optional<std::string>)> done) {
            invitation_->send(tenant, email, std::move(done));
        });
        recorder_->setQueueListener([this](const std::string& tenant) { sync_->queue_changed(tenant); });
        approvals_->set_queue_listener([this](const std::string& tenant) { sync_->queue_changed(tenant); });
        credit_->set_queue_listener([this](const std::string& tenant) { sync_->queue_changed(tenant); });
        corrections_->set_queue_listener([this](const std::string& tenant) { sync_->queue_changed(tenant); });
        // A live document is signed here right after its sale is answered, never holding it up.
        signing_keys_ = std::make_unique<einvoice::SigningKeys>(*db_, options_.env.data_dir / "llaves-de-firma",
                                                                [this] { return device_->effective().secret; });
        device_signing_ = std::make_unique<einvoice::DeviceSigning>(*db_, *signing_keys_);
        // The outbox goes to the billing service after each live sale (once signed here, when this
        // device signs) and on "reenviar"; the sale records themselves go up with the queue.
        device_signing_->set_outbox_listener([this](const std::string&) { outbox_->run(); });
        sales_list_->set_outbox_wake([this](const std::string&) { outbox_->run(); });
        corrections_->set_outbox_listener([this](const std::string&) { outbox_->run(); });
        recorder_->setOutboxListener([this](const std::string& saleId, bool signing) {
            options_.loop->post([this, saleId, signing] {
                if (signing)
                    device_signing_->sign(saleId);
                else
                    outbox_->run();
            });
        });
        business_settings_->set_queue_listener([this](const std::string& tenant) { sync_->queue_changed(tenant); });
        // Requests this till sent and an administrator approved elsewhere arrive with the data.
        sync_->runner().onDataPulled([this](const std::string&, bool) {
            const auto till = terminal_id();
            if (!till) return;
            try {
                approvals_->apply_approved(*till);
            } catch (const std::exception& e) {
                log::warn("approvals", std::string("no se pudieron aplicar las solicitudes aprobadas: ") + e.what());
            }
        });
        series_ = std::make_unique<sync::SeriesRefresh>(
            *timers_, core::worker_background(*options_.loop, *options_.workers), [this] { return sync_->client(); },
            sync::SeriesRefresh::Hooks{
                [this] { return numbering_->consumeSeriesMissFlag(); },
                [this](const nlohmann::json& rows) { numbering_->refreshDeviceSeries([&] { return rows; }); }});
        outbox_ = std::make_unique<einvoice::OutboxRunner>(
            einvoice::OutboxRunner::Context{db_.get(), [this] { return sync_->client(); },
                                            [this] { return sync_->runner().getStatus(0).isOnline; }, series_.get()},
            *timers_, core::worker_background(*options_.loop, *options_.workers));
        sync_->set_network_listener([this](bool online) { outbox_->reportNetwork(online); });
        // The store's registration with the billing service is the business account's to change.
        billing_settings_ = std::make_unique<settings::BillingSettings>(
            *db_, *numbering_, *signing_keys_, [this] { return session(); },
            [this]() -> std::optional<sync::CloudClient> {
                const auto c = sync::cloud_connection(*settings_);
                if (!c || cloud_session_->token().empty()) return std::nullopt;
                return sync::CloudClient(*c, device_->cloud_identity());
            },
            password_check_->check(), core::worker_background(*options_.loop, *options_.workers));
        device_->on_state_changed(
            [this](const device::DeviceState&, const device::DeviceState& after) { follow_device(after); });
        start_login();
        // Timers and the runner belong to the loop thread: the device starts there.
        options_.loop->post([this] {
            // A remote administrator's session stands only beside a signed-in user and the
            // cloud login it began with.
            if (settings_->get(device::kRemoteAdminKey) &&
                (!cloud_session_->email() ||
                 !shell::saved_session_user_id(*db_, *settings_, core::millis_of(shell_.clock())))) {
                settings_->remove(device::kRemoteAdminKey);
                cloud_session_->sign_out();
            }
            follow_device(device_->state());
            device_->start();
            cloud_session_->start();
            if (demo_seed_) seed_demo_cloud();
        });
        // A logout leaves the cloud on this device. An approved device goes on synchronising its
        // store for the next person; a remote administrator's business gets one last cycle, and a
        // device without its own access then stops.
        shell_.loggedOut = [this] {
            const std::string token = cloud_session_->token();
            const auto leave = [this, token] {
                if (!shell_.user) remote_admin_->end();
                if (cloud_session_->token() == token) cloud_session_->sign_out();
                const auto s = device_->state();
                if (s.status == "APPROVED")
                    follow_device(s);
                else if (!shell_.user)
                    sync_->runner().stop();
            };
            const auto remote = remote_admin_->business();
            if (remote && sync::cloud_connection(*settings_)) {
                sync_->runner().runSyncCycle(*remote, [leave](const sync::CycleResult&) { leave(); });
                return;
            }
            leave();
        };
    }
    shell_.saleInProgress = [this] { return sales_->has_lines(); };
    // Counted each time the home is drawn: a sale or a payment from any device shows at once.
    shell_.badges = [this](const std::string& tenantId) {
        return db_->read({"tenants", "customers", "sales", "customerPayments", "serviceOrders"},
                         [&](store::Transaction& tx) {
                             const auto now = clock_();
                             return shell::HomeBadges{credit::overdueCustomers(tx, tenantId, now),
                                                      service_orders::needing_attention(tx, tenantId, now)};
                         });
    };
    shell_.activeShift = [this]() -> std::optional<nlohmann::json> { return shifts_->held(); };
    // Documents waiting to go to SUNAT: their outbox entries not yet handed to the service.
    shell_.sunatPending = [this](const std::string& tenantId) {
        return db_->read({"sunatOutbox"}, [&](store::Transaction& tx) {
            int waiting = 0;
            tx.each("sunatOutbox", store::Query::where("tenantId").equals(tenantId), [&](nlohmann::json&& e) {
                const std::string status = e.value("status", "");
                if (status == "SIGNING" || status == "PENDING") ++waiting;
                return true;
            });
            return waiting;
        });
    };
}

// This till is the device: its identity names the shift its sales go to. Nothing without the
// device layer (a program with no loop), where every shift of the user counts as here.
std::optional<std::string> Application::terminal_id() const {
    if (!device_) return std::nullopt;
    std::string id = device_->effective().deviceId;
    if (id.empty()) return std::nullopt;
    return id;
}

// The device's identity before anything talks to the cloud: the host's, else the one kept in
// the settings; then its access state, checked with the cloud from the start.
void Application::start_device_access() {
    device::DeviceAccessOptions o;
    o.settings = settings_.get();
    o.session = &session_;
    o.timers = timers_.get();
    o.offload = core::worker_background(*options_.loop, *options_.workers);
    o.connection = [this] { return sync::cloud_connection(*settings_); };
    // The cloud login on this device (an administrator's) speaks for it while it lasts.
    o.access_token = [this] { return cloud_session_ ? cloud_session_->token() : std::string(); };
    o.business_label = std::string(product::kBusinessIdLabel);
    if (options_.native_identity) {
        try {
            o.native = options_.native_identity();
        } catch (const std::exception&) {
            log::warn("deviceIdentity", "identidad nativa no disponible");
        }
    }
    const std::string platform = options_.env.platform;
    o.info = device::device_info(options_.user_agent, options_.renderer, options_.processors, platform);
    device_ = std::make_unique<device::DeviceAccess>(std::move(o));
    cloud_session_ = std::make_unique<sync::CloudSession>(sync::CloudSessionOptions{
        settings_.get(), timers_.get(), core::worker_background(*options_.loop, *options_.workers),
        [this] { return sync::cloud_connection(*settings_); }, [this] { return device_->cloud_identity(); }});
    device::RemoteAdminOptions r;
    r.cloud = cloud_session_.get();
    r.access = device_.get();
    r.settings = settings_.get();
    r.offload = core::worker_background(*options_.loop, *options_.workers);
    r.connection = [this] { return sync::cloud_connection(*settings_); };
    r.online = [this] { return device_->online(); };
    r.download = [this](const std::string& business, std::function<void(bool)> done) {
        sync_->runner().hydrateDevice(business, [done](sync::HydrateResult result) { done(result.success); });
    };
    r.wipe = [this](const std::string& business) {
        const auto result = local_->wipe_business_if_idle(
            business,
            [this] {
                shell::end_local_session(*db_, *settings_);
                shell_.user.reset();
            },
            [this](const std::vector<std::string>& stores) { return sync_->runner().countPendingChanges(stores); });
        if (!result.wiped)
            log::info("equipo", "datos del negocio conservados: " + std::to_string(result.pending_count) +
                                    " registros sin subir");
    };
    r.local_manager = [this](const std::string& email) {
        const auto users = db_->read({"users"}, [](store::Transaction& tx) { return tx.find("users"); });
        return std::any_of(users.begin(), users.end(), [&](const nlohmann::json& u) {
            return !email.empty() && core::normalised_email(core::text_view(u, "email")) == email &&
                   store::is_manager_role(core::text_of(u, "role"));
        });
    };
    remote_admin_ = std::make_unique<device::RemoteAdmin>(std::move(r));
    // A device's access request is answered in the cloud, as the administrator signed in here.
    approval_commands_->set_device_decider([this](const std::string& id, bool approve, const std::string& note,
                                                  std::function<void(approvals::DeviceDecision)> done) {
        cloud_session_->rpc("decide_device_access", {{"p_request_id", id}, {"p_approve", approve}, {"p_note", note}},
                            [done](sync::CloudAnswer a) {
                                done(approvals::device_decision_of(a.ok, a.status, a.network_error, a.error));
                            });
    });
    device_commands_ = std::make_unique<device::DeviceCommands>(
        *device_, *settings_, shell_, platform,
        [this](const std::string& tenantId) {
            return db_->read({"tenants"}, [&](store::Transaction& tx) { return store::business_root(tx, tenantId); });
        },
        remote_admin_.get());
    const auto follow = [this](const device::DeviceState& s) { shell_.deviceClass = s.deviceClass.value_or("POS"); };
    follow(device_->state());
    device_->on_state_changed(
        [follow](const device::DeviceState&, const device::DeviceState& after) { follow(after); });
    shell_.deviceGate = [this] { return device_commands_->gate(); };
    sales_->set_sell_guard([this] {
        if (!device_commands_->may_sell()) throw UserError("Este equipo no está autorizado para la caja");
    });
    shifts_->set_open_guard([this] {
        if (!device_commands_->may_sell()) throw UserError(device::kNotATill);
    });
}

// The main demonstration business in the cloud, owned by its administrator with the
// demonstration password, and this device its till: `make run` then opens on the login form.
// Done once, when the demonstration was just made; an account left by an earlier run is used.
void Application::seed_demo_cloud() {
    const std::string email = "admin@eltrigal.pe";
    const std::string password(store::kDemoPassword);
    const std::string tenant(store::kDemoTenantIds[0]);
    const auto failed = [this](const std::string& why) {
        cloud_session_->sign_out();
        log::warn("demo", "no se pudo preparar la demostracion en la nube: " + why);
    };
    const auto registered = [this, tenant, failed](sync::CloudAnswer a) {
        if (!a.ok) return failed(a.error);
        device_->self_approve(tenant, "Caja Demo", false, std::nullopt, [this, failed](std::optional<std::string> e) {
            if (e) return failed(*e);
            cloud_session_->sign_out();
            log::info("demo", "demostracion lista en la nube: este equipo es caja de Panaderia El Trigal");
        });
    };
    const auto signed_in = [this, tenant, registered, failed](sync::CloudAnswer a) {
        if (!a.ok) return failed(a.error);
        cloud_session_->rpc("register_store",
                            {{"p_tenant_id", tenant},
                             {"p_business_name", "PANIFICADORA EL TRIGAL S.A.C."},
                             {"p_trade_name", "Panadería El Trigal"}},
                            registered);
    };
    cloud_session_->sign_up(email, password, [this, email, password, signed_in](sync::CloudAnswer a) {
        if (!a.ok && a.body.is_object() && a.body.value("code", "") == "user_already_exists")
            return cloud_session_->sign_in(email, password, signed_in);
        signed_in(std::move(a));
    });
}

// Signing in: hashing on the workers, answers applied on the loop.
void Application::start_login() {
    login::LoginOptions l;
    l.db = db_.get();
    l.lockout = lockout_.get();
    l.cloud = cloud_session_.get();
    l.background = core::worker_background(*options_.loop, *options_.workers);
    l.platform = options_.env.platform;
    l.download_page = "https://" + std::string(product::kWebHost) + "/descargar";
    l.approved_store = [this](const std::string& business) -> std::optional<std::string> {
        for (const auto& [key, state] : device_->states())
            if (state.status == "APPROVED" && state.tenantId && login_->root_of(*state.tenantId) == business)
                return state.tenantId;
        return std::nullopt;
    };
    login_ = std::make_unique<login::LoginService>(std::move(l));
    login::LoginCommandsOptions c;
    c.service = login_.get();
    c.lockout = lockout_.get();
    c.access = device_.get();
    c.remote_admin = remote_admin_.get();
    c.cloud = cloud_session_.get();
    c.shell = &shell_;
    c.db = db_.get();
    c.settings = settings_.get();
    c.session = &session_;
    c.platform = options_.env.platform;
    c.background = core::worker_background(*options_.loop, *options_.workers);
    login_commands_ = std::make_unique<login::LoginCommands>(std::move(c));
    shell_.cloudEmail = [this] { return cloud_session_->email(); };
    device_commands_->on_remote_entry([this]() -> std::optional<std::string> {
        const auto email = cloud_session_->email();
        if (!email) return std::string(login::kLocalStoreError);
        return login_commands_->enter_known(*email);
    });
}

// A device that may not operate holds no session and does not synchronise; once it is
// approved for a store and nobody is in, it prepares itself for that store (the first
// download when it holds nothing of it, then synchronisation).
void Application::follow_device(const device::DeviceState& s) {
    shell_.deviceClass = s.deviceClass.value_or("POS");
    if (!sync_) return;
    // An approved till keeps its own BOLETA and FACTURA series and sends its documents; both run
    // again at every change of its state (approval included).
    if (s.status == "APPROVED" && shell_.deviceClass != "WAITER" && sync::cloud_connection(*settings_))
        outbox_->start();
    else
        outbox_->stop();
    const bool remote_admin = settings_->get(device::kRemoteAdminKey).has_value();
    if (s.status != "APPROVED" && !remote_admin) {
        sync_->runner().stop();
        if (shell_.user) {
            shell::end_local_session(*db_, *settings_);
            shell_.user.reset();
            session_.remove(shell::kCurrentViewKey);
            log::info("equipo", "el equipo no esta autorizado: se cerro la sesion");
        }
        return;
    }
    if (s.status == "APPROVED" && s.tenantId && !shell_.user && sync::cloud_connection(*settings_))
        sync_->prepare_device(*s.tenantId);
}

void Application::register_commands(core::CommandTable& table) {
    shell::register_commands(table, options_.env, {*db_, *settings_, session_}, shell_);
    sales_->register_commands(table);
    receipts_->register_commands(table);
    shifts_->register_commands(table);
    approval_commands_->register_commands(table);
    catalog_->register_commands(table);
    staff_->register_commands(table);
    fiados_->register_commands(table);
    exports_->register_commands(table);
    business_settings_->register_commands(table);
    customers_->register_commands(table);
    sales_list_->register_commands(table);
    correction_commands_->register_commands(table);
    printing_->register_commands(table);
    if (sync_) sync_->register_commands(table);
    if (billing_settings_) billing_settings_->register_commands(table);
    if (pending_invitations_) pending_invitations_->register_commands(table);
    if (device_commands_) device_commands_->register_commands(table);
    if (login_commands_) login_commands_->register_commands(table);
}

}  // namespace tiquel::app
