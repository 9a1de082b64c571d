/*
 * Keeps small text settings in a map and mirrors them as one JSON object in a file. The
 * constructor loads the file, get reads only the map, and a change rewrites the whole file through
 * save. set and remove let StorageError reach the caller, while keep and forget log it and go on.
 */
#include "store/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "store/sqlite.hpp"

namespace tiquel::store {

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {
    if (file_.empty() || !std::filesystem::exists(file_)) return;
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions turned off, unreadable or empty text gives a value that is not an object, so
    // it takes the branch below.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) {
        // A damaged file loses only these small values; the business data is in the database.
        log::warn("settings", "el archivo de ajustes estaba danado y se empieza de nuevo");
        return;
    }
    for (auto it = json.begin(); it != json.end(); ++it) {
        // Entries that are not strings are dropped, and the next save leaves them out of the file.
        if (it->is_string()) values_.emplace(it.key(), it->get<std::string>());
    }
}

std::optional<std::string> SettingsStore::get(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void SettingsStore::set(std::string_view key, std::string_view value) {
    // The map changes before the file, so after a failed save the new value is still read until
    // the program ends.
    values_.insert_or_assign(std::string(key), std::string(value));
    save();
}

void SettingsStore::remove(std::string_view key) {
    const auto it = values_.find(key);
    if (it == values_.end()) return;
    values_.erase(it);
    save();
}

void SettingsStore::keep(std::string_view key, std::string_view value) {
    try {
        set(key, value);
    } catch (const StorageError& e) {
        log::warn("settings", std::string(e.what()) + " (" + std::string(key) + ")");
    }
}

void SettingsStore::forget(std::string_view key) {
    try {
        remove(key);
    } catch (const StorageError& e) {
        log::warn("settings", std::string(e.what()) + " (" + std::string(key) + ")");
    }
}

void SettingsStore::save() const {
    // An empty path means settings live in memory only.
    if (file_.empty()) return;
    const std::string text = nlohmann::json(values_).dump();
    const std::filesystem::path temp = file_.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw StorageError("No se pudieron guardar los ajustes del equipo");
    std::size_t done = 0;
    while (done < text.size()) {
        // write may accept only part of the text, so the loop continues from what is done.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw StorageError("No se pudieron guardar los ajustes del equipo");
        }
        done += static_cast<std::size_t>(n);
    }
    // Contents must reach the disk before the rename puts them in place of the old file.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || std::rename(temp.c_str(), file_.c_str()) != 0) {
        throw StorageError("No se pudieron guardar los ajustes del equipo");
    }
}

}  // namespace tiquel::store
