#pragma once

#include <string>
#include <vector>

namespace invoice_cli {

// The program's arguments in UTF-8, the program's name first. Windows hands a program its
// arguments in UTF-16 and argv holds them converted to the ANSI code page, which turns every
// character outside it (most Chinese file names on a Western system) into '?'; there they are
// read from the UTF-16 command line instead.
std::vector<std::string> utf8_arguments(int argc, char **argv);

// Makes a Windows console show the program's UTF-8 output as UTF-8 (until the program ends);
// output to a file or a pipe is UTF-8 bytes everywhere. Does nothing elsewhere.
void use_utf8_console();

// True on Windows when the console is the program's own (Explorer opened it for a double
// click, and it closes with the program) and both input and output are on it.
bool console_is_own();
// Until a key is pressed on the console.
void wait_for_key();

} // namespace invoice_cli
