#pragma once
// The screens' side of consent: the header's bell (requests to decide, or one's own to
// follow), and the administrator's panels of the staff screen (the 4-digit code, the cashier
// permissions). Who acts and where comes from the session, never from the screen.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/approvals.hpp"
#include "core/commands.hpp"
#include "core/lifetime.hpp"
#include "shell/session.hpp"

namespace tiquel::approvals {

class ApprovalCommands {
public:
    ApprovalCommands(store::Database& db, Approvals& approvals, shell::SessionSource session,
                     core::Clock clock = core::wall_clock())
        : db_(db), approvals_(approvals), session_(std::move(session)), clock_(std::move(clock)) {}
    void register_commands(core::CommandTable& table);

    // Administrators: every pending request of the business, oldest first, to decide. Others:
    // their own requests of the last 12 hours, newest first. The badge as the header shows it.
    Json bell();
    Json decide(const std::string& requestId, bool approve, const std::string& note);
    // A device's access request is the cloud's to decide; `done` answers with the bell, and
    // with the cloud's words when the request had already closed there.
    void decide_device(const std::string& requestId, bool approve, const std::string& note,
                       core::CommandTable::Done done);
    // The bell's answer to any card: the device requests through the cloud, the rest here.
    void answer(const std::string& requestId, bool approve, const std::string& note, core::CommandTable::Done done);

    // Asks the cloud, as the signed-in administrator, to decide a device's access request.
    using DeviceDecider = std::function<void(const std::string& requestId, bool approve, const std::string& note,
                                             std::function<void(DeviceDecision)> done)>;
    void set_device_decider(DeviceDecider decider) { device_decider_ = std::move(decider); }
    Json codePanel();
    Json generateCode();
    Json permissions();
    Json savePermission(const std::string& action, const std::string& policy);

private:
    Actor actor(const shell::Session& s) const;
    shell::Session administrator();

    store::Database& db_;
    Approvals& approvals_;
    shell::SessionSource session_;
    core::Clock clock_;
    DeviceDecider device_decider_;
    core::Lifetime alive_;
};

// "9+" above nine; nothing at zero.
std::string badge_text(std::size_t count);
// How long ago: "hace un momento", "hace 5 min", "hace 3 h", "hace 2 d".
std::string age_text(std::int64_t elapsed_ms);
// A device's access request as the bell reads it: "Lucía Torres (Cajero) pide entrar desde
// Caja 2, hace 5 min" (the requester as this device knows them, else as the request names
// them, else "Alguien"; the device's name, else the summary, else "un equipo nuevo").
std::string device_access_summary(const Json& request, const std::optional<Json>& local_user, std::int64_t now_ms);
// "Cambia en 4:05. Una caja sin conexion conserva este codigo hasta que vuelva a sincronizar."
std::string code_change_text(int seconds_left);

}  // namespace tiquel::approvals
