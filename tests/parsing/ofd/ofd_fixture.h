#pragma once

// Writes OFD packages for the OFD parser's tests: ZIP files made with libzip in a temporary
// folder, entries in the order given (which is the archive order).

#include "diagnostics.h"
#include "temp_tree.h"

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace ofd_fixture {

struct Entry {
    std::string name;
    std::string data;
    bool stored = false;            // written without compression, so tests can find its bytes
    const char *password = nullptr; // AES-256 encrypted with this password
};

// Writes the package; throws std::runtime_error when libzip refuses.
void write_package(const std::string &path, const std::vector<Entry> &entries);

// Writes a package with one deflated entry `name` that inflates to `zero_bytes` zero bytes
// and states `stated_bytes` as its size (a lying header when they differ). The deflate
// stream is put together from one compressed chunk, so even a GiB takes milliseconds.
void write_zero_bomb(const std::string &path, const std::string &name, std::uint64_t zero_bytes,
                     std::uint64_t stated_bytes);

// Entries of zero bytes (whole MiB), each with the size its headers state, written as above.
struct ZeroEntry {
    std::string name;
    std::uint64_t zero_bytes;
    std::uint64_t stated_bytes;
};
void write_zero_entries(const std::string &path, const std::vector<ZeroEntry> &entries);

using test_support::read_file;
void write_file(const std::string &path, const std::string &bytes);

// A fresh folder under the system's temporary folder, removed with its contents.
using TempDir = test_support::TempTree;

// Collects the diagnostic lines and traces of one test; restores the default streams after.
class CapturedDiagnostics {
public:
    CapturedDiagnostics() { invoice_parser::set_diagnostic_streams(&lines_, &traces_); }
    ~CapturedDiagnostics() { invoice_parser::set_diagnostic_streams(nullptr, nullptr); }
    CapturedDiagnostics(const CapturedDiagnostics &) = delete;
    CapturedDiagnostics &operator=(const CapturedDiagnostics &) = delete;

    std::vector<std::string> lines() const;
    std::string traces() const { return traces_.str(); }

private:
    std::ostringstream lines_, traces_;
};

// Page content XML holding one text object per text, in order.
std::string page_content(const std::vector<std::string> &texts, bool cdata = false);
// OFD.xml holding custom data items (name, value), in order.
std::string ofd_xml(const std::vector<std::pair<std::string, std::string>> &items);

} // namespace ofd_fixture
