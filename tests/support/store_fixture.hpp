/*
 * Gives a test an open database in a folder of its own. The database is closed before its file is
 * opened again or its folder is removed, so what a test reads after reopen() comes from the file
 * and not from the old connection.
 */
#pragma once
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/database.hpp"

namespace tiquel::test {

// A database file in a fresh temporary folder, removed afterwards.
class TempStore {
public:
    TempStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tiquel-store-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        db = std::make_unique<store::Database>(file());
    }
    ~TempStore() {
        // Closed first, so the file is no longer in use when its folder goes.
        db.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::filesystem::path file() const { return dir_ / "Panetro_LocalDB.sqlite"; }
    const std::filesystem::path& dir() const { return dir_; }
    void reopen() {
        db.reset();
        db = std::make_unique<store::Database>(file());
    }

    std::unique_ptr<store::Database> db;

private:
    std::filesystem::path dir_;
};

}  // namespace tiquel::test
