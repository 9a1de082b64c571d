#pragma once
// Small helpers shared by the test programs.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/errors.hpp"

namespace tiquel::test {

inline std::string read_disk(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sentence of the UserError that `f` throws, or "(sin error)".
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const UserError& e) {
        return e.what();
    }
    return "(sin error)";
}

}  // namespace tiquel::test
