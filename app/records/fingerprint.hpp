#pragma once
// The record fingerprint that decides what synchronisation uploads. Fingerprints are kept
// in syncState and compared across versions of the program: the recipe must never change.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tiquel::store {

// A number as JavaScript's JSON.stringify writes it: shortest round trip, exponent form
// below 1e-6 and from 1e21 on, "-0" as "0", non-finite as "null".
std::string js_number_text(double value);

// Keys sorted by UTF-16 code units, no spaces, strings escaped as JSON.stringify does.
std::string canonical_text(const nlohmann::json& value);

// Length of the canonical text in UTF-16 code units, "-", FNV-1a (32 bits) over those code
// units in base 36.
std::string fingerprint(const nlohmann::json& value);

// The record as the cloud receives it: without the fields that never leave the device.
nlohmann::json without_private_fields(std::string_view table, const nlohmann::json& record);

// The cloud's version of a record to store here: the fields that never leave the device are
// taken from the local record when the incoming one lacks them.
nlohmann::json with_local_private_fields(std::string_view table, nlohmann::json incoming,
                                         const std::optional<nlohmann::json>& local);

// The fingerprint of a stored record of a table (private fields removed first).
std::string record_fingerprint(std::string_view table, const nlohmann::json& record);

// UTF-8 to UTF-16 code units (invalid bytes become U+FFFD).
std::u16string to_utf16(std::string_view utf8);

}  // namespace tiquel::store
