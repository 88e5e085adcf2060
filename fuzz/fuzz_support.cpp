/*
 * Sends the parsers' diagnostics to a stream that discards them, names one scratch file per
 * process and extension, and fills that file with an input's bytes.
 */
#include "fuzz_support.h"

#include "diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <unistd.h>

namespace fuzz_support {
namespace {

class NullBuffer : public std::streambuf {
protected:
    // A returned character counts as written; the base class returns EOF here, which would mark
    // the stream as failed.
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

} // namespace

void silence_diagnostics() {
    static NullBuffer buffer;
    static std::ostream sink(&buffer);
    invoice_parser::set_diagnostic_streams(&sink, &sink);
}

std::string scratch_path(const std::string &extension) {
    const char *dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : "/tmp";
    return path + "/invoice_fuzz_" + std::to_string(::getpid()) + extension;
}

void write_file(const std::string &path, const std::uint8_t *data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    // Closing flushes what is still buffered, so the check below also catches a write that fails
    // only then.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write the scratch file %s\n", path.c_str());
        std::abort();
    }
}

} // namespace fuzz_support
