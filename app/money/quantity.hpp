#pragma once
// A quantity of units, kilos, litres or packagings as the counter sells it: up to three
// decimals, held exactly as thousandths, so that adding, comparing and stepping never drift.
#include <compare>
#include <concepts>
#include <cstdint>
#include <string>

#include "money/money.hpp"

namespace tiquel::money {

class Quantity {
public:
    constexpr Quantity() = default;
    // Whole numbers only: a number with decimals goes through ofNumber, never silently.
    template <std::integral I>
    constexpr Quantity(I whole) : thousandths_(static_cast<std::int64_t>(whole) * 1000) {}
    static constexpr Quantity ofThousandths(std::int64_t thousandths) {
        Quantity q;
        q.thousandths_ = thousandths;
        return q;
    }
    // A stored or typed number, to the nearest thousandth (halves away from zero).
    static Quantity ofNumber(double number);

    constexpr std::int64_t thousandths() const { return thousandths_; }
    // As records and screens carry it: 2.5, 1.001, 3.
    double number() const;
    std::string text() const;  // "2.5", "1.001", "3"
    DecimalArg decimal() const { return DecimalValue{BigInt(thousandths_), 3}; }
    constexpr bool whole() const { return thousandths_ % 1000 == 0; }

    constexpr auto operator<=>(const Quantity&) const = default;
    constexpr Quantity operator+(Quantity o) const { return ofThousandths(thousandths_ + o.thousandths_); }
    constexpr Quantity operator-(Quantity o) const { return ofThousandths(thousandths_ - o.thousandths_); }

private:
    std::int64_t thousandths_ = 0;
};

}  // namespace tiquel::money
