#pragma once
#include <span>
#include <string_view>

namespace tiquel::cloud {

struct Migration {
    int version;
    std::string_view sql;
};

// The versioned schema steps of an engine ("sqlite" or "postgres"), oldest first; generated
// from storage/migrations/<engine>/NNN_name.sql at build time.
std::span<const Migration> migrations_for(std::string_view engine);

}  // namespace tiquel::cloud
