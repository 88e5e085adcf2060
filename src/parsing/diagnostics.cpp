/*
 * Writes diagnostics to the chosen streams, with one mutex held for each write and each
 * redirection, so that concurrent messages do not interleave.
 */
#include "diagnostics.h"

#include <iostream>
#include <mutex>

namespace invoice_parser {
namespace {

std::mutex &sink_mutex() {
    static std::mutex m;
    return m;
}
// Not owned: a stream set here must outlive its use. Null selects the standard stream.
std::ostream *g_lines = nullptr;
std::ostream *g_traces = nullptr;

} // namespace

void set_diagnostic_streams(std::ostream *lines, std::ostream *traces) {
    std::lock_guard lock(sink_mutex());
    g_lines = lines;
    g_traces = traces;
}

void diagnostic(std::string_view line) {
    std::lock_guard lock(sink_mutex());
    std::ostream &out = g_lines ? *g_lines : std::cout;
    out << line << '\n';
    out.flush();
}

void diagnostic_trace(std::string_view text) {
    std::lock_guard lock(sink_mutex());
    std::ostream &out = g_traces ? *g_traces : std::cerr;
    out << text;
    // Adds a line feed only where the text lacks one.
    if (!text.empty() && text.back() != '\n')
        out << '\n';
    out.flush();
}

} // namespace invoice_parser
