#pragma once

// SHA-256 of a file's bytes, the key of a file's content wherever one is kept: the register
// names a picture without number or code by it, and corrections by hand are kept under it. A
// weaker hash would let a file padded to collide take another file's record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace invoice_parser {

class Sha256 {
public:
    Sha256();
    void update(const void *data, std::size_t size);
    // The digest as 64 lower-case hexadecimal digits; the object is spent.
    std::string hex_digest();

private:
    void block(const unsigned char *p);
    std::uint32_t h_[8];
    unsigned char buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

std::string sha256_hex(std::string_view bytes);
// Of the regular file at `path` (read in blocks); nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::string &path);

} // namespace invoice_parser
