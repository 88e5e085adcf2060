/*
 * Turns amount text into whole cents, adds cents with a range check, and turns cents back into
 * text with two decimals. The running sum passes each text through the parser and then the checked
 * addition; a failure in either leaves its total as it was and is tallied apart.
 */
#include "money.h"

#include <limits>

namespace invoice_export {

namespace {

// Far beyond any invoice, and leaves room to add a few billion of them without overflow.
constexpr Cents MAX_AMOUNT_CENTS = 100'000'000'000'000'000; // 10^15 yuan

} // namespace

std::optional<Cents> cents_of(std::string_view amount) {
    const bool negative = !amount.empty() && amount.front() == '-';
    if (negative)
        amount.remove_prefix(1);
    const auto point = amount.find('.');
    const std::string_view whole = amount.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : amount.substr(point + 1);
    // Refuses "", "-", ".5", "12." and "1.234"; the loops below check the digits themselves.
    if (whole.empty() || (point != std::string_view::npos && fraction.empty()) ||
        fraction.size() > 2)
        return std::nullopt;
    Cents value = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value cannot overflow however long the text is.
        if (value > MAX_AMOUNT_CENTS / 100)
            return std::nullopt;
    }
    Cents cents = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        // A missing decimal counts as 0: "12.3" gives 3, then 30, so 1230 cents.
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9')
            return std::nullopt;
        cents = cents * 10 + (c - '0');
    }
    return negative ? -(value * 100 + cents) : value * 100 + cents;
}

bool add_cents(Cents &total, Cents value) {
    // Compares against the limit shifted by value, since adding first could overflow, which is
    // undefined for signed integers.
    if (value > 0 ? total > std::numeric_limits<Cents>::max() - value
                  : total < std::numeric_limits<Cents>::min() - value)
        return false;
    total += value;
    return true;
}

std::string format_cents(Cents cents) {
    std::string sign;
    // Negate in unsigned arithmetic: the most negative value has no positive counterpart.
    auto magnitude = static_cast<std::uint64_t>(cents);
    if (cents < 0) {
        // Kept apart from the digits because -5 has 0 whole units, yet must give "-0.05".
        sign = "-";
        magnitude = ~magnitude + 1;
    }
    const auto fraction = static_cast<char>(magnitude % 100);
    return sign + std::to_string(magnitude / 100) + "." + static_cast<char>('0' + fraction / 10) +
           static_cast<char>('0' + fraction % 10);
}

void AmountSum::add(std::string_view amount) {
    const std::optional<Cents> cents = cents_of(amount);
    if (!cents || !add_cents(total, *cents)) {
        ++missing;
        return;
    }
    ++counted;
}

} // namespace invoice_export
