// Signing in on a device: store roles against the device's own hashes (no cloud needed),
// managers through a real tiquel-cloud on both engines, the lock after five failures on a clock
// the test moves, and the check that keeps a person of one business off another's device.
#include <gtest/gtest.h>

#include "access/password.hpp"
#include "device/device_access.hpp"
#include "device/remote_admin.hpp"
#include "login/admin_password.hpp"
#include "login/login.hpp"
#include "login/login_commands.hpp"
#include "shell/boot.hpp"
#include "shell/home.hpp"
#include "store/settings.hpp"
#include "sync/cloud_session.hpp"
#include "sync_fixture.hpp"

using nlohmann::json;
using tiquel::login::LoginResult;
using tiquel::login::LoginService;
using tiquel::test::ManualTimers;
using tiquel::test::Reply;
using tiquel::test::ScratchDir;
using tiquel::test::TempStore;
using tiquel::test::TestCloud;
namespace pw = tiquel::access;
namespace login = tiquel::login;
namespace tsync = tiquel::sync;

namespace {

// Two rigs wire the same LoginService: Device calls it directly, while Till puts device access,
// remote administration and the login form around it. Both take time from a ManualTimers value and
// hand inline work runners to the code, so callbacks have run when a call returns and the next
// line can assert on them. Accounts go in as rows of the users table, and results come back from
// the login answer, the users and appMeta rows, or the form's view. LocalLogin cases give Device
// no cloud connection; CloudLogin cases run once per database engine against a TestCloud of their
// own.
const char* const kLocked5 = "Demasiados intentos. Espere 5 min antes de volver a intentar.";

// One device: its store, its settings, a clock the test moves; hashing and cloud calls run at
// once on the test's thread.
struct Device {
    // An empty cloud option makes a device with no connection at all. cloud_login is built before
    // start(), since start() copies its raw pointer into the login options.
    explicit Device(std::optional<tsync::CloudConnection> cloud) : settings(dir.path() / "settings.json") {
        cloud_login = std::make_unique<tsync::CloudSession>(
            tsync::CloudSessionOptions{&settings, &timers, tiquel::test::inline_offload(), [cloud] { return cloud; },
                                       [] { return tsync::CloudIdentity{}; }});
        start();
        // a2 hangs from a1 through parentTenantId, so the two are one business with root a1; b1
        // has no parent and is a business of its own. The tests on foreign devices rest on this
        // tree.
        store.db->write({"tenants"}, [](tiquel::store::Transaction& tx) {
            tx.put("tenants", {{"id", "a1"}, {"tradeName", "Bodega A"}});
            tx.put("tenants", {{"id", "a2"}, {"tradeName", "Bodega A Norte"}, {"parentTenantId", "a1"}});
            tx.put("tenants", {{"id", "b1"}, {"tradeName", "Bodega B"}});
        });
    }
    // A new start of the program on the same files.
    void start() {
        // Lockout and LoginService are built anew while store, settings, clock and cloud session
        // stay. Whatever still holds after a second start() was therefore not kept in the memory
        // of those two objects.
        lockout = std::make_unique<tiquel::store::Lockout>(*store.db);
        login::LoginOptions o;
        o.db = store.db.get();
        o.lockout = lockout.get();
        o.cloud = cloud_login.get();
        o.background = tiquel::core::inline_background();
        // Reads timers.now on each call, so a test moves the time of a lock by changing that
        // number, with no restart.
        o.clock = [this] { return tiquel::core::from_millis(timers.now); };
        // Copied here, unlike approved and the clock: a test that changes platform must call
        // start() again for the service to see it.
        o.platform = platform;
        o.download_page = "https://tiquel.pe/descargar";
        // Compares roots, so an approval for a branch would count for its whole business, and
        // returns the approved store rather than the business. It goes through service, which is
        // assigned at the end of start(), so it must not run from LoginService's constructor.
        o.approved_store = [this](const std::string& business) -> std::optional<std::string> {
            if (approved && service->root_of(*approved) == business) return approved;
            return std::nullopt;
        };
        service = std::make_unique<LoginService>(std::move(o));
    }
    // The iteration count decides whether a sign-in renews the hash: 100'000 is raised to 600'000.
    // The address is stored exactly as given, capitals included. The default creation date is the
    // same for everybody, so a test with two rows for one address has to pass its own dates.
    void user(const std::string& id, const std::string& tenant, const std::string& email, const std::string& role,
              const std::string& password, int iterations, const std::string& created = "2026-01-01T00:00:00.000Z") {
        const auto hash = pw::hash_password(password, iterations);
        store.db->write({"users"}, [&](tiquel::store::Transaction& tx) {
            tx.put("users", {{"id", id},
                             {"tenantId", tenant},
                             {"name", id},
                             {"email", email},
                             {"role", role},
                             {"passwordHash", hash.hash},
                             {"salt", hash.salt},
                             {"createdAt", created}});
        });
    }
    // The result is dereferenced unchecked: the id must already be in the store.
    json record(const std::string& id) {
        return *store.db->read({"users"}, [&](tiquel::store::Transaction& tx) { return tx.get("users", id); });
    }
    std::optional<json> meta(const std::string& key) {
        const auto row =
            store.db->read({"appMeta"}, [&](tiquel::store::Transaction& tx) { return tx.get("appMeta", key); });
        if (!row) return std::nullopt;
        return json::parse(row->value("value", "null"));
    }
    // The callback writes to a local variable, which works because the background is inline and
    // answers before this method returns. If no answer came, the expectation fails and a made-up
    // refusal is returned, so the test carries on without reading an empty optional.
    LoginResult login(const std::string& email, const std::string& password, const std::string& device_tenant = "a1") {
        std::optional<LoginResult> got;
        service->login_with_password(email, password, device_tenant, [&](LoginResult r) { got = std::move(r); });
        EXPECT_TRUE(got.has_value()) << "the login never answered";
        return got.value_or(LoginResult{false, nullptr, "(sin respuesta)", false});
    }

    // Order matters in both directions. settings needs dir's path when it is built, and
    // destruction runs backwards, so service goes before the lockout, cloud session and store it
    // points to.
    ScratchDir dir;
    TempStore store;
    tiquel::store::SettingsStore settings;
    ManualTimers timers;
    std::string platform = "DESKTOP";
    // A store this device is approved for besides the one passed to login(). Read at call time, so
    // it can be set after start().
    std::optional<std::string> approved;
    std::unique_ptr<tsync::CloudSession> cloud_login;
    std::unique_ptr<tiquel::store::Lockout> lockout;
    std::unique_ptr<LoginService> service;
};

TEST(LocalLogin, ACashierEntersWithoutCloudAndHerWeakHashIsRenewed) {
    Device d(std::nullopt);
    d.user("u-rosa", "a1", "rosa@bodega.pe", "CASHIER", "clave-cajera", 100'000);
    // Capitals and spaces find the same person.
    const auto r = d.login("  Rosa@Bodega.PE ", "clave-cajera");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.user["id"], "u-rosa");
    const json after = d.record("u-rosa");
    // The salt field carries the iteration count in front: six digits and the "$" make the seven
    // characters compared here.
    EXPECT_EQ(after["salt"].get<std::string>().substr(0, 7), "600000$");
    // The answer must hold the renewed row, not the one read before the password was checked;
    // otherwise the caller would keep a hash the store no longer has.
    EXPECT_EQ(r.user["salt"], after["salt"]);
    EXPECT_TRUE(pw::verify_password("clave-cajera", {after["passwordHash"], after["salt"]}));
    // A strong hash stays as it is.
    ASSERT_TRUE(d.login("rosa@bodega.pe", "clave-cajera").ok);
    EXPECT_EQ(d.record("u-rosa")["salt"], after["salt"]);
}

// The newer row is written first, so insertion order would pick the wrong person; February before
// May is what decides. The addresses differ in capitals yet count as one. The later row's password
// is refused, so the service does not try the matching rows one after another.
TEST(LocalLogin, TheEarliestRecordOfAnAddressIsThePerson) {
    Device d(std::nullopt);
    d.user("u-new", "a1", "caja@bodega.pe", "CASHIER", "otra", 10'000, "2026-05-01T00:00:00.000Z");
    d.user("u-old", "a1", "Caja@Bodega.pe", "CASHIER", "primera", 10'000, "2026-02-01T00:00:00.000Z");
    EXPECT_EQ(d.login("caja@bodega.pe", "primera").user["id"], "u-old");
    EXPECT_EQ(d.login("caja@bodega.pe", "otra").error, "Contraseña incorrecta. Intente nuevamente.");
}

TEST(LocalLogin, BadPasswordsAndBrokenHashesNeverEnter) {
    Device d(std::nullopt);
    d.user("u-rosa", "a1", "rosa@bodega.pe", "CASHIER", "clave-cajera", 10'000);
    // otherBusiness is also true for an address with no row on this device, not just for a person
    // whose store belongs elsewhere. Here it marks the case the device cannot settle from its own
    // records.
    const struct {
        const char* what;
        std::string email, password;
        std::string error;
        bool otherBusiness;
    } table[] = {
        {"wrong password", "rosa@bodega.pe", "clave-cajero", "Contraseña incorrecta. Intente nuevamente.", false},
        {"empty password", "rosa@bodega.pe", "", "Contraseña incorrecta. Intente nuevamente.", false},
        {"10,000 characters", "rosa@bodega.pe", std::string(10'000, 'x'), "Contraseña incorrecta. Intente nuevamente.",
         false},
        {"unknown address", "nadie@bodega.pe", "clave-cajera", "Correo o contraseña incorrectos.", true},
        {"empty address", "", "clave-cajera", "Correo o contraseña incorrectos.", true},
    };
    // The rows share one device, so their failures add up: three wrong passwords for the same
    // address stay below the five that lock. With five such rows, the last would get the lock
    // message instead of its own.
    for (const auto& row : table) {
        const auto r = d.login(row.email, row.password);
        EXPECT_FALSE(r.ok) << row.what;
        EXPECT_EQ(r.error, row.error) << row.what;
        EXPECT_EQ(r.otherBusiness, row.otherBusiness) << row.what;
    }
    // Only the wrong passwords counted; an unknown address is not this form's to count.
    EXPECT_EQ(d.meta("lockout:login:rosa@bodega.pe").value_or(json())["failures"], 3);
    EXPECT_FALSE(d.meta("lockout:login:nadie@bodega.pe"));
    // Puts the count back to zero, so the refusal below has nothing to do with the earlier
    // failures.
    d.lockout->clear(login::kLoginScope, "rosa@bodega.pe");

    // A stored hash one digit short never verifies, not even with the right password.
    const json user = d.record("u-rosa");
    d.store.db->write({"users"}, [&](tiquel::store::Transaction& tx) {
        json broken = user;
        // The 63 digits that remain all match the right hash, so a comparison that stopped at the
        // shorter length would let this one in.
        broken["passwordHash"] = user["passwordHash"].get<std::string>().substr(0, 63);
        tx.put("users", broken);
    });
    EXPECT_EQ(d.login("rosa@bodega.pe", "clave-cajera").error, "Contraseña incorrecta. Intente nuevamente.");
}

TEST(LocalLogin, FiveFailuresLockTheAddressForFiveMinutesAcrossARestart) {
    Device d(std::nullopt);
    d.user("u-rosa", "a1", "rosa@bodega.pe", "CASHIER", "clave-cajera", 10'000);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.login("rosa@bodega.pe", "mal").error, "Contraseña incorrecta. Intente nuevamente.");
    // The fifth failure already shows the lock.
    EXPECT_EQ(d.login("ROSA@bodega.pe ", "mal").error, kLocked5);
    // The right password gets the same refusal: while the lock lasts, a match does not open it.
    EXPECT_EQ(d.login("rosa@bodega.pe", "clave-cajera").error, kLocked5);

    d.start();  // the program starts again: the lock is in the store
    // 4 min 1 s of the 5 minutes have gone, leaving 59 s; the message rounds up, so it says 1 min
    // and not 0.
    d.timers.now += 4 * 60'000 + 1'000;
    EXPECT_EQ(d.login("rosa@bodega.pe", "clave-cajera").error,
              "Demasiados intentos. Espere 1 min antes de volver a intentar.");
    // Another minute makes 5 min 1 s since the lock, one second past its end.
    d.timers.now += 60'000;
    ASSERT_TRUE(d.login("rosa@bodega.pe", "clave-cajera").ok);
    // A success forgets the failures.
    EXPECT_FALSE(d.meta("lockout:login:rosa@bodega.pe"));
}

TEST(LocalLogin, StoreRolesEnterFromTheAppOnly) {
    Device d(std::nullopt);
    d.platform = "WEB";
    // The constructor already started the service as DESKTOP; this second start hands it the new
    // platform.
    d.start();
    d.user("u-rosa", "a1", "rosa@bodega.pe", "CASHIER", "clave-cajera", 10'000);
    // The password is right, so the refusal comes from the platform and not from the hash. The
    // link at the end is the download_page set in start().
    EXPECT_EQ(d.login("rosa@bodega.pe", "clave-cajera").error,
              "Los cajeros entran desde la app de Tiquel. Pide a tu administrador el instalador o descárgala en "
              "https://tiquel.pe/descargar");
}

// Passwords are right throughout, so the business alone decides: a2 climbs to a1 and matches the
// device, while b1 is its own root and does not.
TEST(LocalLogin, APersonOfAnotherBusinessIsRefusedOnThisDevice) {
    Device d(std::nullopt);
    d.user("u-ana", "a2", "ana@bodega.pe", "CASHIER", "clave", 10'000);
    d.user("u-beto", "b1", "beto@bodega.pe", "CASHIER", "clave", 10'000);
    // A branch's cashier on a device of the business's main store is at home.
    EXPECT_TRUE(d.login("ana@bodega.pe", "clave", "a1").ok);
    const auto r = d.login("beto@bodega.pe", "clave", "a1");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Este equipo está autorizado para otro negocio.");
    EXPECT_TRUE(r.otherBusiness);
    // A device that also holds an approval for business B lets B's cashier in.
    d.approved = "b1";
    EXPECT_TRUE(d.login("beto@bodega.pe", "clave", "a1").ok);
}

class CloudLogin : public ::testing::TestWithParam<std::string> {
protected:
    // Has to stay above connection, which reads the server's port and key while the fixture is
    // being built. GoogleTest makes a new fixture for each test, so accounts do not carry over
    // from one to the next.
    TestCloud cloud{GetParam()};
    tsync::CloudConnection connection{"http://127.0.0.1:" + std::to_string(cloud.port()), cloud.key};
};

TEST_P(CloudLogin, AnAdministratorEntersThroughTheCloudAndTheLocalHashFollows) {
    cloud.owner_of("a1", "duena@bodega.pe");  // cloud password "clave-segura"
    Device d(connection);
    // The device still holds the hash of an older password.
    d.user("u-duena", "a1", "duena@bodega.pe", "ADMIN", "clave-antigua", 100'000);
    const auto r = d.login("Duena@Bodega.pe", "clave-segura");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(d.cloud_login->email(), "duena@bodega.pe");
    EXPECT_FALSE(d.cloud_login->token().empty());
    const json after = d.record("u-duena");
    EXPECT_EQ(after["salt"].get<std::string>().substr(0, 7), "600000$");
    EXPECT_TRUE(pw::verify_password("clave-segura", {after["passwordHash"], after["salt"]}));

    // The old password is the cloud's to refuse; it counts.
    EXPECT_EQ(d.login("duena@bodega.pe", "clave-antigua").error, "Correo o contraseña incorrectos.");
    // Exactly one: the successful sign-in before it left no failures behind.
    EXPECT_EQ(d.meta("lockout:login:duena@bodega.pe").value_or(json())["failures"], 1);

    // The cloud login is kept for a later start, and renewed before it runs out.
    const std::string token = d.cloud_login->token();
    // Moves 59 minutes on, one minute short of the hour, where the session already counts as due.
    // A different token with the same address shows a renewal rather than a new person.
    d.timers.now += 3600'000 - 60'000;
    d.cloud_login->refresh_if_due();
    EXPECT_NE(d.cloud_login->token(), token);
    EXPECT_EQ(d.cloud_login->email(), "duena@bodega.pe");
}

// A manager's password typed at the till: the local hash first; a password changed elsewhere is
// asked of the cloud with a sign-in of its own, and the till's own cloud login stays as it was.
TEST_P(CloudLogin, AManagersPasswordIsCheckedLocallyThenByTheCloudAndTheTillKeepsItsLogin) {
    cloud.owner_of("a1", "duena@bodega.pe");  // cloud password "clave-segura"
    cloud.sign_up("jefe@bodega.pe", "clave-del-jefe");
    Device d(connection);
    d.user("u-duena", "a1", "duena@bodega.pe", "ADMIN", "clave-segura", 600'000);
    d.user("u-jefe", "a1", "jefe@bodega.pe", "SUPERVISOR", "clave-vieja", 100'000);
    d.user("u-rosa", "a1", "rosa@bodega.pe", "CASHIER", "clave-cajera", 100'000);
    ASSERT_TRUE(d.login("duena@bodega.pe", "clave-segura").ok);
    // Kept to compare after the checks: a manager's sign-in must not replace the session the owner
    // opened on this till.
    const std::string till_token = d.cloud_login->token();
    // The session is passed as a function, so the check asks for the current one when it needs it
    // instead of holding a pointer from the start.
    login::AdminPasswordCheck check(
        *d.store.db, [&] { return d.cloud_login.get(); }, tiquel::core::inline_background(),
        [&] { return tiquel::core::from_millis(d.timers.now); });
    // Reads the user's row afresh on each call, so a hash replaced by an earlier check is the one
    // the next check sees. As in login(), the callback must run before the lambda returns.
    const auto verdict = [&](const std::string& id, const std::string& password) {
        std::optional<pw::PasswordVerdict> got;
        check.verify(d.record(id), password, [&](pw::PasswordVerdict v) { got = v; });
        EXPECT_TRUE(got.has_value()) << "the check never answered";
        return got.value_or(pw::PasswordVerdict::Error);
    };
    using V = pw::PasswordVerdict;
    // Order matters: once the cloud accepts "clave-del-jefe", it replaces the local hash, and
    // "clave-vieja" would no longer pass. That is why the old password comes first and the current
    // one last. "otra" expects No and not Error, because the cloud was reached and refused it.
    const struct {
        const char* what;
        std::string user, password;
        V expected;
    } table[] = {
        {"the local hash", "u-jefe", "clave-vieja", V::Yes},
        {"empty", "u-jefe", "", V::No},
        {"neither here nor in the cloud", "u-jefe", "otra", V::No},
        {"a cashier is never asked of the cloud", "u-rosa", "clave-segura", V::No},
        {"the cloud's current password", "u-jefe", "clave-del-jefe", V::Yes},
    };
    for (const auto& row : table) EXPECT_EQ(verdict(row.user, row.password), row.expected) << row.what;
    // The password the cloud accepted is kept, stronger, for the next check offline.
    const json after = d.record("u-jefe");
    EXPECT_EQ(after["salt"].get<std::string>().substr(0, 7), "600000$");
    EXPECT_TRUE(pw::verify_password("clave-del-jefe", {after["passwordHash"], after["salt"]}));
    EXPECT_EQ(d.cloud_login->email(), "duena@bodega.pe");
    EXPECT_EQ(d.cloud_login->token(), till_token);
    // The till's session is still alive in the cloud: it renews.
    d.timers.now += 3600'000 - 60'000;
    d.cloud_login->refresh_if_due();
    EXPECT_NE(d.cloud_login->token(), till_token);
    EXPECT_EQ(d.cloud_login->email(), "duena@bodega.pe");
}

TEST_P(CloudLogin, WithoutTheCloudAnAdministratorIsToldSoAndNothingCounts) {
    Device d(tsync::CloudConnection{"http://127.0.0.1:9", cloud.key});  // nothing listens there
    d.user("u-duena", "a1", "duena@bodega.pe", "ADMIN", "clave-segura", 600'000);
    // The local hash matches this password, yet it does not let her in: for an administrator there
    // is no falling back to the device's own hash.
    EXPECT_EQ(d.login("duena@bodega.pe", "clave-segura").error,
              "Error de conexión. Los administradores necesitan internet para iniciar sesión.");
    // A failed connection says nothing about the password. If it counted, five tries during an
    // outage would lock out somebody who typed it correctly.
    EXPECT_FALSE(d.meta("lockout:login:duena@bodega.pe"));
    // A cashier of the same device still enters.
    d.user("u-rosa", "a1", "rosa@bodega.pe", "CASHIER", "clave-cajera", 600'000);
    // The same dead connection is still configured, which shows that a cashier's sign-in does not
    // depend on reaching it.
    EXPECT_TRUE(d.login("rosa@bodega.pe", "clave-cajera").ok);
}

TEST_P(CloudLogin, AnAdministratorOfAnotherBusinessLeavesTheCloudAgain) {
    cloud.owner_of("b1", "dueno@otra.pe");
    Device d(connection);
    d.user("u-dueno", "b1", "dueno@otra.pe", "ADMIN", "clave-segura", 600'000);
    const auto r = d.login("dueno@otra.pe", "clave-segura", "a1");
    EXPECT_EQ(r.error, "Este equipo está autorizado para otro negocio.");
    EXPECT_TRUE(r.otherBusiness);
    // The cloud accepts this password, so a session can exist before the business is compared. The
    // refusal has to end it, or the device would stay signed in to the cloud as a person it just
    // turned away.
    EXPECT_FALSE(d.cloud_login->email());
}

// The whole login form of a till approved for store t1, against the real cloud: the device's
// cloud calls, hashing and timers all run on the test's thread.
struct Till {
    // The approval goes into settings before build() creates DeviceAccess, so the state is there
    // whenever that object reads it. With false, the till has neither an approval nor any tenant
    // row.
    explicit Till(tsync::CloudConnection cloud, bool approved_for_t1 = true) : settings(dir.path() / "settings.json") {
        if (approved_for_t1) approve_t1();
        build(cloud);
    }
    // Writes both halves of an approved till: the device state, saved as JSON text in settings,
    // and the t1 row in the store, which root_of needs to place that store in a business.
    void approve_t1() {
        tiquel::device::DeviceState approved;
        approved.status = "APPROVED";
        approved.tenantId = "t1";
        approved.deviceName = "Caja 1";
        approved.checkedAt = "2026-12-14T10:00:00.000Z";
        settings.set(tiquel::device::kStateKey, approved.to_json().dump());
        store.db->write({"tenants"}, [](tiquel::store::Transaction& tx) {
            tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}});
        });
    }
    // DeviceAccess and CloudSession need each other: one wants the token, the other the device
    // identity. Lambdas that look up the members at call time break the circle, so either can be
    // built first. The later objects take raw pointers, so each is created after those it points
    // to: remote, then lockout and service, then form.
    void build(tsync::CloudConnection cloud) {
        const auto inline_work = tiquel::core::inline_background();
        tiquel::device::DeviceAccessOptions d;
        d.settings = &settings;
        d.session = &session;
        d.timers = &timers;
        d.offload = tiquel::test::inline_offload();
        d.connection = [cloud] { return std::optional(cloud); };
        // Answers with an empty token while cloud_login does not exist yet, as DeviceAccess is
        // built before it.
        d.access_token = [this] { return cloud_login ? cloud_login->token() : std::string(); };
        d.business_label = "tiquel.pos/business-identity/1";
        d.info = tiquel::device::device_info("Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0", "", 4, "DESKTOP");
        // A fixed value in place of chance, so whatever is derived from it comes out the same on
        // each run.
        d.random_unit = [] { return 0.5; };
        access = std::make_unique<tiquel::device::DeviceAccess>(std::move(d));
        cloud_login = std::make_unique<tsync::CloudSession>(tsync::CloudSessionOptions{
            &settings, &timers, tiquel::test::inline_offload(), [cloud] { return std::optional(cloud); },
            [this] { return access->cloud_identity(); }});
        tiquel::device::RemoteAdminOptions r;
        r.access = access.get();
        r.settings = &settings;
        r.cloud = cloud_login.get();
        r.offload = tiquel::test::inline_offload();
        r.connection = [cloud] { return std::optional(cloud); };
        // Nothing is fetched: the download reports success at once. local_manager just below
        // answers false whatever it is asked, so nobody counts as a manager there.
        r.download = [](const std::string&, std::function<void(bool)> done) { done(true); };
        r.local_manager = [](const std::string&) { return false; };
        remote = std::make_unique<tiquel::device::RemoteAdmin>(std::move(r));
        lockout = std::make_unique<tiquel::store::Lockout>(*store.db);
        login::LoginOptions o;
        o.db = store.db.get();
        o.lockout = lockout.get();
        o.cloud = cloud_login.get();
        o.background = inline_work;
        o.clock = [this] { return tiquel::core::from_millis(timers.now); };
        // A device can hold several approvals under different keys. The first one that is
        // approved, names a store and has the wanted business as root wins; tenantId is tested
        // before it is read.
        o.approved_store = [this](const std::string& business) -> std::optional<std::string> {
            for (const auto& [key, state] : access->states())
                if (state.status == "APPROVED" && state.tenantId && service->root_of(*state.tenantId) == business)
                    return state.tenantId;
            return std::nullopt;
        };
        service = std::make_unique<LoginService>(std::move(o));
        // Set even when the till is not approved. Tests that enter another business check that
        // this value moves to that store.
        shell.activeTenantId = "t1";
        login::LoginCommandsOptions c;
        c.service = service.get();
        // The same Lockout object as the service's, so failures the form counts for unknown
        // addresses and failures the service counts for known ones follow one set of rules.
        c.lockout = lockout.get();
        c.access = access.get();
        c.remote_admin = remote.get();
        c.cloud = cloud_login.get();
        c.shell = &shell;
        c.db = store.db.get();
        c.settings = &settings;
        c.session = &session;
        c.clock = [this] { return tiquel::core::from_millis(timers.now); };
        c.background = inline_work;
        form = std::make_unique<login::LoginCommands>(std::move(c));
    }
    // Always a cashier, so the local hash is enough to sign in. The row has no createdAt, unlike
    // those of Device::user, so use it for addresses that occur once.
    void local_user(const std::string& id, const std::string& tenant, const std::string& email,
                    const std::string& password) {
        const auto hash = pw::hash_password(password, 10'000);
        store.db->write({"users"}, [&](tiquel::store::Transaction& tx) {
            tx.put("users", {{"id", id},
                             {"tenantId", tenant},
                             {"name", id},
                             {"email", email},
                             {"role", "CASHIER"},
                             {"passwordHash", hash.hash},
                             {"salt", hash.salt}});
        });
    }
    // The view read right after the submit is already the outcome, since the cloud calls and
    // hashing ran inside it.
    json submit(const std::string& email, const std::string& password) {
        form->submit(email, password);
        return form->view();
    }

    // Destroyed from the bottom up: the form goes first, then the service and the objects it uses,
    // and the store and settings they all point to go last.
    ScratchDir dir;
    TempStore store;
    tiquel::store::SettingsStore settings, session;
    ManualTimers timers;
    tiquel::shell::ShellState shell;
    std::unique_ptr<tiquel::device::DeviceAccess> access;
    std::unique_ptr<tsync::CloudSession> cloud_login;
    std::unique_ptr<tiquel::device::RemoteAdmin> remote;
    std::unique_ptr<tiquel::store::Lockout> lockout;
    std::unique_ptr<LoginService> service;
    std::unique_ptr<login::LoginCommands> form;
};

TEST_P(CloudLogin, TheLoginFormFindsWhereAnUnknownAddressBelongs) {
    // owner_of returns the owner's cloud credential, which staff() then needs to add people to
    // that business.
    const std::string owner = cloud.owner_of("t1", "duena@bodega.pe");
    // A cashier created on another till: in the cloud, not here yet.
    cloud.staff("t1", "u-nueva", "nueva@bodega.pe", "clave-nueva", owner);
    // A cashier of another business.
    const std::string other_owner = cloud.owner_of("t9", "dueno@otro.pe");
    cloud.staff("t9", "u-ajena", "ajena@otro.pe", "clave-ajena", other_owner);
    Till till(connection);
    till.local_user("u-rosa", "t1", "rosa@bodega.pe", "clave-cajera");

    // Nobody anywhere: counted like a wrong password.
    json v = till.submit("nadie@bodega.pe", "lo-que-sea");
    EXPECT_EQ(v["error"], "Correo o contraseña incorrectos.");
    // One failure does not lock yet; check() gives nullopt until there is a lock to report.
    EXPECT_EQ(till.lockout->check(login::kLoginScope, "nadie@bodega.pe", till.timers.now), std::nullopt);
    // The try above and these four make five, so the last view already carries the lock message,
    // just as it does for a known address.
    for (int i = 0; i < 4; ++i) v = till.submit("nadie@bodega.pe", "lo-que-sea");
    EXPECT_EQ(v["error"], "Demasiados intentos. Espere 5 min antes de volver a intentar.");

    // Her own business's cashier whose record has not arrived: told to wait, nothing counted.
    v = till.submit("Nueva@Bodega.pe", "clave-nueva");
    EXPECT_EQ(v["error"],
              "Tu cuenta todavía no llega a este equipo. Déjalo con internet un momento y vuelve a pulsar "
              "Ingresar.");
    EXPECT_FALSE(v["entered"].get<bool>());
    EXPECT_EQ(till.lockout->check(login::kLoginScope, "nueva@bodega.pe", till.timers.now), std::nullopt);
    // Wrong password for the same account: just wrong.
    EXPECT_EQ(till.submit("nueva@bodega.pe", "otra")["error"], "Correo o contraseña incorrectos.");

    // Another business's cashier: this till asks that business for access.
    v = till.submit("ajena@otro.pe", "clave-ajena");
    EXPECT_EQ(v["notice"], "Se pidió acceso para este equipo. Un administrador de ese negocio debe aprobarlo.");
    // Stops the test here if no request was made, because the next lines read through the
    // optional.
    ASSERT_TRUE(till.access->pending());
    EXPECT_EQ(till.access->pending()->businessId, "t9");
    EXPECT_EQ(till.access->pending()->email, "ajena@otro.pe");
    // Its owner approves; the next poll redeems it under that business's own identity.
    Reply requests = cloud.get("/rest/v1/device_access_requests?status=eq.PENDING&select=id", {other_owner});
    ASSERT_EQ(requests.body.size(), 1u) << requests.raw;
    ASSERT_EQ(
        cloud
            .rpc("decide_device_access", {{"p_request_id", requests.body[0]["id"]}, {"p_approve", true}}, {other_owner})
            .status,
        200);
    // Called by hand instead of waiting for a timer. Afterwards the request is gone and the
    // device's current state names t9, although the till began as t1's.
    till.access->poll();
    EXPECT_FALSE(till.access->pending());
    EXPECT_EQ(till.access->state().tenantId, "t9");
    // Until her record arrives the form says what it waits for; then she enters by herself.
    EXPECT_EQ(till.form->view()["approvedWaiting"],
              "Equipo aprobado. Bajando los datos del negocio para entrar como ajena@otro.pe...");
    // These two writes do by hand what the arrival of the business's data would do: first the
    // store, then the person who belongs to it.
    till.store.db->write({"tenants"}, [](tiquel::store::Transaction& tx) {
        tx.put("tenants", {{"id", "t9"}, {"tradeName", "Otro"}});
    });
    till.local_user("u-ajena", "t9", "ajena@otro.pe", "clave-ajena");
    // There is no second submit: with her row in place, the form signs her in with the credentials
    // kept from the request.
    v = till.form->view();
    EXPECT_TRUE(v["entered"].get<bool>()) << v.dump();
    EXPECT_EQ(till.shell.user.value_or(json())["id"], "u-ajena");
    EXPECT_EQ(till.shell.activeTenantId, "t9");
    // The person is also saved for a later start, in settings and checked against the clock, while
    // the current view goes to the separate session store.
    EXPECT_EQ(tiquel::shell::saved_session_user_id(*till.store.db, till.settings, till.timers.now), "u-ajena");
    EXPECT_EQ(till.session.get(tiquel::shell::kCurrentViewKey), "APPS");
    // The credentials were handed over once.
    EXPECT_FALSE(till.access->approved_email());
}

TEST_P(CloudLogin, AnOwnerCreatesTheBusinessAndThisDeviceBecomesItsFirstTill) {
    Till till(connection, false);
    // Spaces and capitals in the address and a mixed-case legal name are there on purpose; the
    // checks further down expect both in their normalized form.
    const json form = {{"ownerName", "Carmen Quispe"},     {"email", " Carmen@Panaderia.pe "},
                       {"password", "clave-de-carmen"},    {"businessName", "Panadería Quispe e.i.r.l."},
                       {"tradeName", "Panadería Quispe"},  {"taxId", "20131312955"},
                       {"address", "Jr. Lima 123, Cusco"}, {"paperWidth", "58mm"},
                       {"businessType", "PANADERIA"}};
    // Someone else already has that address in the cloud: with another password nothing is made.
    cloud.sign_up("ocupado@panaderia.pe", "su-propia-clave");
    json taken = form;
    taken["email"] = "ocupado@panaderia.pe";
    till.form->create_business(taken);
    json v = till.form->view();
    EXPECT_EQ(v["error"], "Ya existe una cuenta con ese correo. Escriba su contraseña o use ¿Olvidaste tu contraseña?");
    // Zero is right because this Till was built without approve_t1(), which would have written t1.
    // It shows that the refusal came before anything was stored on the device.
    EXPECT_EQ(till.store.db->read({"tenants"}, [](tiquel::store::Transaction& tx) { return tx.count("tenants"); }), 0u);
    EXPECT_FALSE(till.cloud_login->email());

    // Runs on the same till after the refusal, so the failed attempt must leave nothing behind
    // that blocks a good one.
    till.form->create_business(form);
    v = till.form->view();
    ASSERT_TRUE(v["entered"].get<bool>()) << v.dump();
    // On the device: the business and its administrator, signed in.
    const json user = *till.shell.user;
    EXPECT_EQ(user["role"], "ADMIN");
    EXPECT_EQ(user["email"], "carmen@panaderia.pe");
    // The id is made during creation and not known beforehand, so the test takes it from the
    // signed-in user and follows it through the store, the shell and the cloud.
    const std::string tenant = user["tenantId"];
    const auto record =
        till.store.db->read({"tenants"}, [&](tiquel::store::Transaction& tx) { return tx.get("tenants", tenant); });
    ASSERT_TRUE(record);
    // The accented letter changes too, from "í" to "Í", so the conversion has to understand UTF-8;
    // one that goes byte by byte over ASCII would leave it small.
    EXPECT_EQ((*record)["businessName"], "PANADERÍA QUISPE E.I.R.L.");
    EXPECT_EQ((*record)["taxId"], "20131312955");
    EXPECT_EQ((*record)["paperWidth"], "58mm");
    EXPECT_EQ(till.shell.activeTenantId, tenant);
    // This device is the business's first till, and the cloud knows both.
    EXPECT_EQ(till.access->state().status, "APPROVED");
    EXPECT_EQ(till.access->state().tenantId, tenant);
    const auto identity = till.access->cloud_identity();
    // Sent with the owner's token together with this device's id and secret. The whole body is
    // compared, so a second terminal or another status would fail as well as a missing one.
    Reply terminals = cloud.get("/rest/v1/terminals?select=tenant_id,status",
                                {till.cloud_login->token(), identity.device_id, identity.device_secret});
    EXPECT_EQ(terminals.body, json::parse(R"([{"tenant_id":")" + tenant + R"(","status":"APPROVED"}])"))
        << terminals.raw;
    // Later she signs in with the same password through the cloud.
    till.shell.user.reset();
    till.cloud_login->sign_out();
    v = till.submit("carmen@panaderia.pe", "clave-de-carmen");
    EXPECT_TRUE(v["entered"].get<bool>()) << v.dump();
}

// The lambda uses the engine's name as the test's suffix, as in "/sqlite". GoogleTest accepts just
// letters, digits and underscores there, so a new value with a dash would need converting.
INSTANTIATE_TEST_SUITE_P(Engines, CloudLogin, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
