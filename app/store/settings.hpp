#pragma once
// Small per-device values (device identity, session token, printer settings, series cache,
// the business in use): a string key/value store that survives restarts, kept in one file of
// the data folder and replaced whole on every change so that a crash leaves the old or the
// new file, never half of one. The session store is the same without the file: it lasts as
// long as the program runs.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tiquel::store {

class SettingsStore {
public:
    // A store kept in `file`; an empty path keeps it in memory only (the session store).
    explicit SettingsStore(std::filesystem::path file = {});

    std::optional<std::string> get(std::string_view key) const;
    void set(std::string_view key, std::string_view value);
    void remove(std::string_view key);
    // The same for values whose loss only costs a later recreation (the device's identity and
    // state): kept in memory for this run when the file cannot be written, with a log line.
    void keep(std::string_view key, std::string_view value);
    void forget(std::string_view key);

private:
    void save() const;

    std::filesystem::path file_;
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace tiquel::store
