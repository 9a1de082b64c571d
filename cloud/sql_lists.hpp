#pragma once
#include <string>

namespace tiquel::cloud {

// "?, ?, ?" for an IN list of n bound values.
inline std::string placeholders(std::size_t n) {
    std::string s;
    s.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
    return s;
}

}  // namespace tiquel::cloud
