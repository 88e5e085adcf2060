#pragma once

// Where the programs keep what outlives a run (the settings, the undo journal, the recognition
// cache) when they run portable: a marker file beside the program makes them keep it all in a
// folder beside themselves, so that a copy on a USB stick writes nothing to the computer.
// Without the marker, the user's usual data folder holds it (rename_engine::app_data_directory).
#include <string>
#include <string_view>

namespace rename_engine {

inline constexpr std::string_view PORTABLE_MARKER = "portable.ini";
inline constexpr std::string_view PORTABLE_DATA_FOLDER = "data";
inline constexpr std::string_view PORTABLE_SETTINGS_FILE = "settings.ini";

// The folder that holds the running program (UTF-8); empty when the system does not say.
std::string program_directory();

// `program_dir`/data when the marker is a file in `program_dir`; empty otherwise.
std::string portable_data_directory(const std::string &program_dir);
// The same for the running program, looked up once.
std::string portable_data_directory();
// The settings file of the portable program; empty when it is not portable.
std::string portable_settings_file();

} // namespace rename_engine
