#pragma once

#include <ostream>
#include <string_view>

namespace invoice_parser {

// The one place the libraries print to. Diagnostic lines go to standard output and stack
// traces to standard error unless redirected (the command line sends both to stderr so that
// its stdout holds only its own output; tests capture them).
void set_diagnostic_streams(std::ostream *lines, std::ostream *traces);

// Writes one diagnostic line (a line feed is added).
void diagnostic(std::string_view line);

// Writes a failure's trace text as it stands.
void diagnostic_trace(std::string_view text);

} // namespace invoice_parser
