#pragma once
#include <stdexcept>
#include <string>

namespace tiquel {

// A failure the user must read: one Spanish sentence, shown unchanged by the screen.
// Anything else that escapes an operation is a fault of ours and is logged, not shown.
class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tiquel
