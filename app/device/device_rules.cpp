/*
 * Turns stored JSON and cloud rows into device states and pending requests, builds the texts shown
 * for them, and decides when an administrator code may be sent or tried. The functions keep no
 * state between calls: the clock, the random source and the stored map come in as arguments, and
 * the result goes back to the caller to store. For the code counters the order is counters_for to
 * read, a refusal function to gate the action, wrong_code after a failure, and with_counters to
 * write back. Malformed JSON falls back to defaults or to nothing, while a bad name or address
 * throws a UserError.
 */
#include "device/device_rules.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/text.hpp"

namespace tiquel::device {

using core::text_of;

using nlohmann::json;

namespace {

// Gives nothing for a non-object, a missing key and a value that is not text, null included, so
// the parsers below need no type checks of their own.
std::optional<std::string> text_of(const json& v, const char* name) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(name);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// At most `n` characters (not bytes) of UTF-8 text.
std::string cut_chars(std::string_view s, std::size_t n) {
    // A UTF-8 continuation byte has the form 10xxxxxx, so only the other bytes start a character.
    // The loop stops at the start of character n + 1, never inside one: "añb" cut to 2 keeps three
    // bytes, "añ".
    std::size_t count = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) break;
            ++count;
        }
    }
    return std::string(s.substr(0, i));
}
std::size_t char_count(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// A missing tenantId is written as null, but a missing seriesSlot or deviceClass leaves its key
// out. parse_state reads both forms back as absent.
json DeviceState::to_json() const {
    json j = {{"status", status},
              {"tenantId", tenantId ? json(*tenantId) : json(nullptr)},
              {"deviceName", deviceName},
              {"checkedAt", checkedAt}};
    if (seriesSlot) j["seriesSlot"] = *seriesSlot;
    if (deviceClass) j["deviceClass"] = *deviceClass;
    return j;
}

std::optional<DeviceState> parse_state(const json& v) {
    const auto status = text_of(v, "status");
    const auto checked = text_of(v, "checkedAt");
    // These two are the required fields; the rest may be missing or of the wrong type and then
    // stay at their defaults.
    if (!status || !checked) return std::nullopt;
    DeviceState s;
    s.status = *status;
    s.checkedAt = *checked;
    s.tenantId = text_of(v, "tenantId");
    s.deviceName = text_of(v, "deviceName").value_or("");
    if (v.contains("seriesSlot") && v["seriesSlot"].is_number_integer())
        s.seriesSlot = v["seriesSlot"].get<std::int64_t>();
    s.deviceClass = text_of(v, "deviceClass");
    return s;
}

DeviceState default_state(std::string checkedAt) {
    DeviceState s;
    s.checkedAt = std::move(checkedAt);
    return s;
}

// Reads the cloud's snake_case columns, where parse_state reads the stored camelCase keys. A null
// row, or one that is not an object, gives the default UNREGISTERED state, still stamped with
// checkedAt.
DeviceState state_from_row(const json* row, std::string checkedAt) {
    DeviceState s = default_state(std::move(checkedAt));
    if (!row || !row->is_object()) return s;
    s.status = text_of(*row, "status").value_or("UNREGISTERED");
    s.tenantId = text_of(*row, "tenant_id");
    s.deviceName = text_of(*row, "device_name").value_or("");
    if (row->contains("series_slot") && (*row)["series_slot"].is_number_integer())
        s.seriesSlot = (*row)["series_slot"].get<std::int64_t>();
    s.deviceClass = text_of(*row, "device_class");
    return s;
}

// An approved device without a class counts as POS and may sell; an approved WAITER may not.
bool can_sell(const DeviceState& s) { return s.status == "APPROVED" && s.deviceClass.value_or("POS") != "WAITER"; }
// SUSPENDED and REVOKED are not waiting: an administrator already decided on those devices.
bool awaiting_approval(const DeviceState& s) { return s.status == "UNREGISTERED" || s.status == "PENDING"; }

json PendingRequest::to_json() const {
    json j = {{"requestId", requestId},
              {"nonce", nonce},
              {"expiresAt", expiresAt},
              {"email", email},
              {"deviceName", deviceName}};
    if (businessId) j["businessId"] = *businessId;
    return j;
}

std::optional<PendingRequest> parse_pending(const json& v) {
    const auto id = text_of(v, "requestId");
    const auto nonce = text_of(v, "nonce");
    const auto expires = text_of(v, "expiresAt");
    // Without its id, nonce and expiry a request is dropped whole. A missing email or name becomes
    // empty text, and a missing businessId stays absent.
    if (!id || !nonce || !expires) return std::nullopt;
    return PendingRequest{*id,
                          *nonce,
                          *expires,
                          text_of(v, "email").value_or(""),
                          text_of(v, "deviceName").value_or(""),
                          text_of(v, "businessId")};
}

json device_info(std::string_view ua, std::string_view renderer, int processors, std::string_view platform) {
    std::string os = "Sistema desconocido";
    // The order matters because user agents overlap: Android ones also name Linux, and iPhone ones
    // contain "like Mac OS X".
    if (has(ua, "Android"))
        os = "Android";
    else if (has(ua, "iPhone") || has(ua, "iPad"))
        os = "iOS";
    else if (has(ua, "Win"))
        os = "Windows";
    else if (has(ua, "Mac"))
        os = "macOS";
    else if (has(ua, "Linux"))
        os = "Linux";
    std::string browser = "Navegador web";
    // Edge also reports Chrome, and Chrome also reports Safari, so the more specific mark is
    // tested first.
    if (has(ua, "Edg/"))
        browser = "Microsoft Edge";
    else if (has(ua, "Chrome/"))
        browser = "Google Chrome";
    else if (has(ua, "Firefox/"))
        browser = "Mozilla Firefox";
    else if (has(ua, "Safari/"))
        browser = "Apple Safari";
    // Graphics layers wrap the real name: "ANGLE (Intel, Mesa Intel(R) UHD ..., OpenGL 4.6)".
    std::string gpu(core::trim(renderer));
    // Strips the 7 characters of "ANGLE (" and the closing bracket, then the part before the first
    // comma and the part after the last one. "ANGLE (Intel, Mesa Intel(R) UHD Graphics, OpenGL
    // 4.6)" becomes "Mesa Intel(R) UHD Graphics", and the loop below leaves "Intel UHD Graphics".
    if (gpu.rfind("ANGLE (", 0) == 0 && gpu.back() == ')') {
        gpu = gpu.substr(7, gpu.size() - 8);
        if (const auto comma = gpu.find(", "); comma != std::string::npos) gpu = gpu.substr(comma + 2);
        if (const auto comma = gpu.rfind(", "); comma != std::string::npos) gpu = gpu.substr(0, comma);
    }
    for (const char* wrapper : {"Mesa ", "(R)", "(TM)", " Direct3D11", " vs_5_0 ps_5_0", " OpenGL Engine"}) {
        // Searches again from the start after each removal, so repeated marks go too.
        for (auto at = gpu.find(wrapper); at != std::string::npos; at = gpu.find(wrapper))
            gpu.erase(at, std::strlen(wrapper));
    }
    gpu = std::string(core::trim(gpu));
    if (gpu.empty()) gpu = "Grafica generica";
    // The name is cut before the processor count is added, so a long name cannot push the count
    // out. A count of zero or less is left out.
    std::string hardware = cut_chars(gpu, 40);
    if (processors > 0) hardware += " · " + std::to_string(processors) + " nucleos";
    return {
        {"osInfo", os}, {"browserInfo", browser}, {"hardwareSummary", hardware}, {"platform", std::string(platform)}};
}

std::string platform_label(std::string_view platform) {
    if (platform == "DESKTOP") return "Aplicacion de escritorio";
    if (platform == "ANDROID") return "Aplicacion Android";
    return "Navegador";
}

// Joins the parts that are present, as in "Windows - Google Chrome". The cut at 80 characters
// matches the limit in checked_device_name, so the proposed name passes that check.
std::string default_device_name(const json& info) {
    std::string name;
    for (const char* part : {"osInfo", "browserInfo"}) {
        const std::string p(core::trim(text_of(info, part).value_or("")));
        if (p.empty()) continue;
        name += name.empty() ? p : " - " + p;
    }
    return cut_chars(name.empty() ? "Equipo nuevo" : name, 80);
}

std::string checked_device_name(std::string_view name) {
    const std::string_view t = core::trim(name);
    // The limit counts characters, not bytes, so accented letters cost no more than plain ones.
    if (t.empty() || char_count(t) > 80) throw UserError("El nombre del equipo debe tener de 1 a 80 caracteres.");
    return std::string(t);
}

std::string checked_email(std::string_view email) {
    std::string e(core::trim(email));
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII text can be.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = e.find('@');
    const bool ok = !e.empty() && e.size() <= 160 && at != std::string::npos && at > 0 &&
                    e.find('@', at + 1) == std::string::npos && e.find('.', at + 2) != std::string::npos &&
                    e.back() != '.' &&
                    std::none_of(e.begin(), e.end(), [](unsigned char c) { return std::isspace(c); });
    if (!ok) throw UserError("Escriba un correo válido.");
    return e;
}

// A status other than the three named here gets the expiry text. A note of blanks only adds
// nothing.
std::string request_end_text(std::string_view status, const std::optional<std::string>& note) {
    std::string text;
    if (status == "REJECTED")
        text = "Un administrador rechazó la solicitud.";
    else if (status == "CANCELLED")
        text = "La solicitud fue cancelada.";
    else if (status == "REDEEMED")
        text = "Este permiso ya se usó. Envíe una solicitud nueva.";
    else
        text = kRequestExpired;
    if (note && !core::trim(*note).empty()) text += " " + std::string(core::trim(*note));
    return text;
}

std::string countdown(std::int64_t ms_left) {
    // Time already past shows as 0:00, and part seconds are dropped: 65,999 ms gives "1:05" and
    // 3,725,000 ms gives "1:02:05".
    const std::int64_t total = std::max<std::int64_t>(0, ms_left) / 1000;
    const std::int64_t h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    char buf[32];
    if (h > 0)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                      static_cast<long long>(s));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
    return buf;
}

StatusScreen status_screen(std::string_view status) {
    if (status == "PENDING")
        return {"Aprobación pendiente", "Pendiente",
                "Un administrador debe aprobar este equipo desde otro equipo ya autorizado, en Terminales y Cajas. El "
                "primer equipo de un negocio lo aprueba el soporte de Tiquel."};
    if (status == "SUSPENDED")
        return {"Equipo suspendido", "Suspendido",
                "Un administrador pausó este equipo. Podrá operar cuando lo reactive."};
    if (status == "REVOKED")
        return {"Equipo revocado", "Revocado",
                "Un administrador bloqueó este equipo. No puede operar ni acceder a los datos del negocio."};
    // Reached by UNREGISTERED and also by a status not listed above, so an unknown value leads to
    // the sign-in text.
    return {"Iniciar sesión", "Equipo nuevo", "Entre con el correo y la contraseña de su cuenta del negocio."};
}

std::vector<std::int64_t> retry_delays(const std::function<double()>& unit) {
    std::vector<std::int64_t> out;
    for (const double base : {1500.0, 4000.0, 8000.0})
        out.push_back(static_cast<std::int64_t>(std::llround(base * (0.8 + 0.4 * unit()))));
    return out;
}

// An address without an entry, or a map that is not an object, starts from zero counters, as does
// a field that is not a number.
CodeCounters counters_for(const json& map, const std::string& email) {
    CodeCounters c;
    if (!map.is_object() || !map.contains(email) || !map[email].is_object()) return c;
    const json& e = map[email];
    auto number = [&](const char* name) {
        return e.contains(name) && e[name].is_number() ? e[name].get<std::int64_t>() : std::int64_t{0};
    };
    c.failures = static_cast<int>(number("failures"));
    c.lockedUntil = number("lockedUntil");
    c.lastSentAt = number("lastSentAt");
    return c;
}

json with_counters(json map, const std::string& email, const CodeCounters& c) {
    // A stored text that failed to parse arrives here as a non-object and is replaced, since it
    // cannot take keys. In a valid map the entries of other addresses are kept.
    if (!map.is_object()) map = json::object();
    map[email] = {{"failures", c.failures}, {"lockedUntil", c.lockedUntil}, {"lastSentAt", c.lastSentAt}};
    return map;
}

std::optional<std::string> code_lock_refusal(const CodeCounters& c, std::int64_t now_ms) {
    if (c.lockedUntil <= now_ms) return std::nullopt;
    // Rounds up so the text does not promise too short a wait: 61,000 ms left reads 2 min, and 1
    // ms left reads 1 min. The lock ends at the very millisecond of lockedUntil.
    const std::int64_t minutes = std::max<std::int64_t>(1, (c.lockedUntil - now_ms + 59'999) / 60'000);
    return "Demasiados intentos. Espere " + std::to_string(minutes) + " min para volver a intentar.";
}

std::optional<std::string> code_send_refusal(const CodeCounters& c, std::int64_t now_ms) {
    if (auto locked = code_lock_refusal(c, now_ms)) return locked;
    // A lastSentAt of 0 means no code was sent yet. The wait is rounded up to whole seconds:
    // 45,500 ms after the last code, 14,500 ms remain and the text says 15 s.
    if (c.lastSentAt > 0 && now_ms - c.lastSentAt < 60'000)
        return "Espere " + std::to_string((60'000 - (now_ms - c.lastSentAt) + 999) / 1000) +
               " s para pedir otro código.";
    return std::nullopt;
}

std::pair<CodeCounters, std::string> wrong_code(CodeCounters c, std::int64_t now_ms) {
    c.failures += 1;
    // The fifth failure locks the address for 15 minutes and clears the count, so five new tries
    // are open after the lock. The lock is set before code_lock_refusal is called, which therefore
    // has a text to return.
    if (c.failures >= 5) {
        c.failures = 0;
        c.lockedUntil = now_ms + 15 * 60'000;
        return {c, *code_lock_refusal(c, now_ms)};
    }
    // The first failure leaves 4 "intentos"; the fourth leaves 1 "intento", in the singular.
    const int left = 5 - c.failures;
    return {c, "Código incorrecto o vencido. Le quedan " + std::to_string(left) + " intento" + (left == 1 ? "" : "s") +
                   "."};
}

}  // namespace tiquel::device
