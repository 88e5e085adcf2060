#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace invoice_cli {

// An argument error of CLI11 (its English message, by the error's name) in Chinese.
std::string chinese_error(const std::string &name, const std::string &what);

// CLI11's failure message in Chinese, followed by the hint to --help.
std::string chinese_failure_message(const CLI::App *app, const CLI::Error &error);

} // namespace invoice_cli
