#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace invoice_export {

// Amounts are added in whole cents: a binary fraction cannot hold 0.10, so a sum of doubles
// drifts away from what the invoices say.
using Cents = std::int64_t;

// The cents of an amount text: an optional minus (a red-letter invoice's amounts are
// negative), ASCII digits, optionally a point and one or two decimals ("12", "-12.3",
// "12.30"); nothing for any other text, or one too large to add safely.
std::optional<Cents> cents_of(std::string_view amount);

// Adds `value` to `total` unless the sum would leave the range; says whether it did.
bool add_cents(Cents &total, Cents value);

// "1234.50" for 123450; a minus sign in front of a negative value.
std::string format_cents(Cents cents);

// A running sum that refuses to overflow: a value that would carry it past the range is
// counted as not added.
struct AmountSum {
    Cents total = 0;
    int counted = 0; // values added
    int missing = 0; // empty or unreadable values, and any that would overflow

    void add(std::string_view amount);
};

} // namespace invoice_export
