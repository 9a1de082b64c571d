#pragma once
// The rules of device access that need no cloud: the stored device state and pending request,
// what the device tells about itself, names and addresses, the texts of each status and of
// each answer to a request, the status check's retry schedule and the administrator code's
// counters.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::device {

inline constexpr const char* kIdentityKey = "kadeno_device_identity_v1";
inline constexpr const char* kBusinessKeysKey = "kadeno_device_business_keys_v1";
inline constexpr const char* kActiveBusinessKey = "kadeno_device_business_active_v1";
inline constexpr const char* kStateKey = "kadeno_device_state_v1";
inline constexpr const char* kBusinessStatePrefix = "kadeno_device_business_state_v1:";
inline constexpr const char* kPendingKey = "kadeno_device_access_pending_v1";
inline constexpr const char* kAdminCodeKey = "kadeno_admin_code_v1";
inline constexpr const char* kRemoteAdminKey = "kadeno_remote_admin_v1";

inline constexpr const char* kNoCloudForRequest =
    "Sin conexión con la nube. Conecte el equipo a internet para pedir acceso.";
inline constexpr const char* kCloudDidNotConfirm = "La nube no confirmó la solicitud.";
inline constexpr const char* kRequestExpired = "La solicitud venció sin respuesta. Puede enviarla de nuevo.";
inline constexpr const char* kNoticePasswordMissing = "Escriba su contraseña para enviar el aviso.";

struct DeviceState {
    std::string status = "UNREGISTERED";  // UNREGISTERED | PENDING | APPROVED | SUSPENDED | REVOKED
    std::optional<std::string> tenantId;
    std::string deviceName;
    std::string checkedAt;
    std::optional<std::int64_t> seriesSlot;
    std::optional<std::string> deviceClass;  // POS | WAITER

    nlohmann::json to_json() const;
    bool operator==(const DeviceState&) const = default;
};

// A stored state; nothing when it lacks a text status or a text checkedAt.
std::optional<DeviceState> parse_state(const nlohmann::json& value);
DeviceState default_state(std::string checkedAt);
// The state a cloud answer gives: a terminal row (status, tenant_id, device_name, series_slot,
// device_class), or no row at all for a device the cloud does not know.
DeviceState state_from_row(const nlohmann::json* row, std::string checkedAt);

bool can_sell(const DeviceState& s);
bool awaiting_approval(const DeviceState& s);

struct PendingRequest {
    std::string requestId, nonce, expiresAt, email, deviceName;
    std::optional<std::string> businessId;

    nlohmann::json to_json() const;
};
std::optional<PendingRequest> parse_pending(const nlohmann::json& value);

// What the device says about itself: {osInfo, browserInfo, hardwareSummary, platform}.
nlohmann::json device_info(std::string_view user_agent, std::string_view renderer, int processors,
                           std::string_view platform);
std::string platform_label(std::string_view platform);
std::string default_device_name(const nlohmann::json& info);

// A name of 1 to 80 characters after trimming, an address trimmed and lower-cased; both throw
// a UserError with the text to show.
std::string checked_device_name(std::string_view name);
std::string checked_email(std::string_view email);

// The text shown when a request ends with `status`, the administrator's note appended.
std::string request_end_text(std::string_view status, const std::optional<std::string>& note);
// The time left until a request expires: "m:ss", or "h:mm:ss" from an hour on.
std::string countdown(std::int64_t ms_left);

struct StatusScreen {
    std::string title, label, message;
};
StatusScreen status_screen(std::string_view status);

// The status check's waits after a check without answer: 1.5, 4 and 8 seconds, each varied
// by up to ±20 % (`unit` gives a value in [0, 1)).
std::vector<std::int64_t> retry_delays(const std::function<double()>& unit);

// The e-mailed administrator code's counters, kept per e-mail address.
struct CodeCounters {
    int failures = 0;
    std::int64_t lockedUntil = 0;  // milliseconds
    std::int64_t lastSentAt = 0;
};
CodeCounters counters_for(const nlohmann::json& map, const std::string& email);
nlohmann::json with_counters(nlohmann::json map, const std::string& email, const CodeCounters& c);
// The refusal before sending or checking a code, if any ("Espere ...", "Demasiados intentos ...").
std::optional<std::string> code_send_refusal(const CodeCounters& c, std::int64_t now_ms);
std::optional<std::string> code_lock_refusal(const CodeCounters& c, std::int64_t now_ms);
// A wrong code: the counters after it and the text to show.
std::pair<CodeCounters, std::string> wrong_code(CodeCounters c, std::int64_t now_ms);

}  // namespace tiquel::device
