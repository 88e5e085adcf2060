#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct zip;

namespace invoice_parser {

// A package that cannot be opened or an entry that cannot be read, with the reason.
class OfdReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Limits that keep a hostile package (a ZIP bomb, a flood of entries) from exhausting memory
// or time. A real OFD invoice is a few hundred kilobytes.
inline constexpr std::uint64_t OFD_MAX_ENTRY_BYTES = 64ull << 20;
inline constexpr std::size_t OFD_MAX_ENTRIES = 10'000;
// Everything one opened package may inflate, all entries together: a package of many
// entries each just under the entry cap would otherwise run for minutes.
inline constexpr std::uint64_t OFD_MAX_PACKAGE_READ_BYTES = 64ull << 20;
// A package file larger than this is not opened: it could give no more than the read budget,
// and the picture of a scanned page is hashed whole for the recognition cache.
inline constexpr std::uint64_t OFD_MAX_PACKAGE_FILE_BYTES = 64ull << 20;

// One OFD package opened for reading: entry names in archive (central directory) order and
// whole entry texts, checked to be UTF-8. Closed when destroyed.
class OfdPackage {
public:
    // Throws OfdReadError for a missing file, a file that is not a ZIP archive, a damaged
    // central directory, more than OFD_MAX_ENTRIES entries or more than
    // OFD_MAX_PACKAGE_FILE_BYTES bytes (its size looked at before any byte is read).
    explicit OfdPackage(const std::string &path);
    ~OfdPackage();
    OfdPackage(const OfdPackage &) = delete;
    OfdPackage &operator=(const OfdPackage &) = delete;

    // Entry names with "/" between folders; an index into this list names the entry.
    const std::vector<std::string> &names() const { return names_; }

    // The entry's content decoded as UTF-8. Throws OfdReadError for a damaged, encrypted or
    // oversized entry, for content that is not valid UTF-8 and once the package's read
    // budget is spent.
    std::string read_text(std::size_t index);
    // The entry's bytes as stored (an image), under the same limits.
    std::string read_bytes(std::size_t index);

private:
    zip *archive_ = nullptr;
    std::vector<std::string> names_;
    std::uint64_t bytes_read_ = 0;
};

} // namespace invoice_parser
