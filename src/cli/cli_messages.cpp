/*
 * Turns CLI11's English argument errors into Chinese by matching the fixed wording of each message
 * and carrying option names and values over. The tests run in order and the first that fits
 * returns, while a message that fits none keeps its English text behind a general Chinese prefix.
 */
#include "cli_messages.h"

#include <string_view>

namespace invoice_cli {

namespace {

bool take_suffix(std::string &text, std::string_view suffix) {
    if (!text.ends_with(suffix))
        return false;
    text.resize(text.size() - suffix.size());
    return true;
}

std::string after(const std::string &text, std::string_view prefix) {
    return text.substr(prefix.size());
}

} // namespace

std::string chinese_error(const std::string &name, const std::string &what) {
    std::string text = what;
    if (text == "A subcommand is required")
        return "缺少子命令（extract、text、fields、rename 或 undo）";
    for (const std::string_view prefix : {"The following arguments were not expected: ",
                                          "The following argument was not expected: "})
        if (text.starts_with(prefix))
            return "无法识别的参数：" + after(text, prefix);
    // take_suffix shortens text only when it matches, so the later tests still see the whole
    // message.
    if (name == "RequiredError" && take_suffix(text, " is required"))
        return "缺少参数 " + text;
    // The option's name ends at the first colon; without one, substr keeps the whole text.
    if (const auto at = text.find(" required ");
        name == "ArgumentMismatch" && at != std::string::npos)
        return text.substr(0, text.find(':')) + " 缺少取值";
    // For "--format: txt not in {csv,xlsx}" colon is 8 and at is 13, so the value is the 3
    // characters from 10, and the choices start 9 further on, past " not in {".
    if (const auto at = text.find(" not in {"); at != std::string::npos) {
        const auto colon = text.find(": ");
        std::string choices = text.substr(at + 9);
        take_suffix(choices, "}");
        for (auto comma = choices.find(','); comma != std::string::npos;
             comma = choices.find(',', comma))
            choices.replace(comma, 1, "、");
        if (colon != std::string::npos && colon < at)
            return text.substr(0, colon) + " 的取值“" + text.substr(colon + 2, at - colon - 2) +
                   "”无效，可选：" + choices;
    }
    if (const auto at = text.find(" requires "); name == "RequiresError" && at != std::string::npos)
        return text.substr(0, at) + " 需要与 " + text.substr(at + 10) + " 一同使用";
    if (const auto at = text.find(" excludes "); name == "ExcludesError" && at != std::string::npos)
        return text.substr(0, at) + " 不能与 " + text.substr(at + 10) + " 一同使用";
    if (name == "ConversionError" || name == "ValidationError")
        return "参数取值无效：" + text;
    return "参数有误：" + text;
}

std::string chinese_failure_message(const CLI::App *, const CLI::Error &error) {
    return chinese_error(error.get_name(), error.what()) + "\n使用 --help 查看用法。\n";
}

} // namespace invoice_cli
