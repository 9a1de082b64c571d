#pragma once
// Password hashes as users carry them: PBKDF2-HMAC-SHA256 over the UTF-8 password with the
// salt text's UTF-8 bytes as salt; the salt text names its iteration count ("600000$" and
// 32 hexadecimal digits) unless the count is 100,000.
#include <string>
#include <string_view>

namespace tiquel::access {

inline constexpr int kDefaultIterations = 100'000;
inline constexpr int kNewHashIterations = 600'000;
inline constexpr int kWaiterPinIterations = 10'000;

struct PasswordHash {
    std::string hash;  // 64 lower-case hexadecimal digits
    std::string salt;
};

// The iteration count a salt text encodes: 5 to 7 digits, "$", lower-case hex; else 100,000.
int salt_iterations(std::string_view salt);
std::string new_salt(int iterations);
std::string hash_with_salt(std::string_view password, std::string_view salt);
PasswordHash hash_password(std::string_view password, int iterations = kNewHashIterations);
// False for an empty password, a missing hash or salt, or a stored hash that is not 64
// hexadecimal digits once trimmed; compared in lower case in constant time.
bool verify_password(std::string_view password, const PasswordHash& stored);

}  // namespace tiquel::access
