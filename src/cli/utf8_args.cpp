/*
 * Gives the command line its UTF-8 arguments and a readable console on Windows; elsewhere argv is
 * passed through and the console calls do nothing. The console code page belongs to the console,
 * not to the process, so it is remembered in a global and put back by an exit handler.
 * wait_for_key reads real console input, so it makes sense once console_is_own has returned true.
 */
#include "utf8_args.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#endif

namespace invoice_cli {

#ifdef _WIN32
namespace {

// The size counts the closing zero: "a.pdf" gives 6 and is cut back to 5. 0 is a failure and 1 an
// empty text; both return an empty string.
std::string to_utf8(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

UINT console_output_cp = 0;

void restore_console() {
    SetConsoleOutputCP(console_output_cp);
}

} // namespace

std::vector<std::string> utf8_arguments(int argc, char **argv) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        args.push_back(to_utf8(wide[i]));
    // One block holds the array and its strings, so it is freed once, after the copies are made.
    LocalFree(wide);
    return args;
}

void use_utf8_console() {
    console_output_cp = GetConsoleOutputCP();
    if (console_output_cp == 0 || console_output_cp == CP_UTF8)
        return; // no console, or already UTF-8
    if (SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_console);
}

bool console_is_own() {
    // Explorer gives a console program a console of its own; a command prompt shares its
    // console with the program. Input and output both on it: nobody pipes or redirects.
    DWORD processes[2];
    DWORD mode = 0;
    // A count above 1 means another process shares the console, and 0 a failure. GetConsoleMode
    // fails on a file or pipe handle.
    return GetConsoleProcessList(processes, 2) == 1 &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

void wait_for_key() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Keys typed earlier must not end the wait.
    FlushConsoleInputBuffer(in);
    INPUT_RECORD record;
    DWORD read = 0;
    while (ReadConsoleInputW(in, &record, 1, &read) && read == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
}
#else
std::vector<std::string> utf8_arguments(int argc, char **argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void use_utf8_console() {}

bool console_is_own() {
    return false;
}

void wait_for_key() {}
#endif

} // namespace invoice_cli
