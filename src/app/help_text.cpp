/*
 * Builds the help and about texts as plain strings from UTF-8 constants compiled into the program.
 * Each call assembles its text anew and keeps no state. The version and build date are read from
 * invoice_version, so they are not repeated here.
 */
#include "help_text.h"

#include "invoice_version.h"

namespace invoice_renamer_gui {

namespace {

// One array element is one output line, and an empty string gives a blank line. Neighbouring
// literals without a comma between them join into a single element, which is how long lines are
// split here; a forgotten comma would silently merge two lines.
constexpr const char *HELP_LINES[] = {
    "一、软件简介",
    "",
    "zazirov是一款支持 PDF 和 OFD 格式发票的批量重命名软件，可以自动识别发票关键信息（销售方名称、"
    "购买方名称、发票号码、开票日期、金额、开票人），按照自定义规则批量重命名发票文件。",
    "",
    "二、支持的发票格式",
    "",
    "• PDF 格式发票（增值税电子普通发票、增值税电子专用发票等）",
    "• OFD 格式发票（电子发票通用格式）",
    "• 数电发票（全面数字化的电子发票）",
    "",
    "三、使用步骤",
    "",
    "1. 添加文件",
    "   "
    "点击左侧面板的\"添加文件\"按钮，选择需要重命名的发票文件；也可点击\"添加文件夹\"批量导入整个"
    "文件夹中的发票。",
    "",
    "2. 设置重命名规则",
    "   "
    "在右侧\"重命名规则\"区域，从项目1到项目6的下拉框中选择需要包含在文件名中的信息项，可选项目包括"
    "：",
    "   - 销售方名称：发票销售方（开票方）的公司名称",
    "   - 购买方名称：发票购买方（收票方）的公司名称",
    "   - 发票号码：发票唯一编号",
    "   - 开票日期：发票开具日期",
    "   - 金额：发票价税合计金额",
    "   - 开票人：开票人姓名",
    "   - 自定义：可输入自定义文本内容",
    "   - 无：不使用该项目",
    "",
    "3. 设置分隔符",
    "   在\"分隔符设置\"中输入各项目之间的分隔符号，默认为下划线\"_\"，也可使用横线\"-\"等符号。",
    "",
    "4. 预览文件名",
    "   设置完规则后，可在\"文件名预览\"区域查看重命名后的文件名示例，确认无误后再执行重命名。",
    "",
    "5. 设置保存目录",
    "   "
    "在\"保存目录\"中设置重命名后文件的保存路径，可点击\"浏览\"按钮选择目录。如留空，则在原目录中重"
    "命名。",
    "",
    "6. 开始重命名",
    "   点击\"开始重命名\"按钮，软件将按照设定的规则批量重命名所有发票文件。",
    "",
    "四、注意事项",
    "",
    "• 请确保发票文件未被其他程序占用，否则重命名可能失败。",
    "• 重命名前建议先备份原始发票文件。",
    "• 如文件名预览显示\"待识别\"，请检查发票文件是否为有效格式。",
    "• 如遇到问题，请联系岫澜软件官方支持。",
    "",
    "五、快捷操作",
    "",
    "• 双击文件列表中的某一行，可查看该发票的详细信息。",
    "• 选中文件后点击\"删除选中\"，可从列表中移除该文件。",
    "• 点击\"清空列表\"，可一次性移除所有文件。",
};

} // namespace

// Every line gets a newline, the last one included, so the text ends with a line break.
QString help_text() {
    QString text;
    for (const char *line : HELP_LINES) {
        text += QString::fromUtf8(line);
        text += QLatin1Char('\n');
    }
    return text;
}

namespace {

// Starts with two newlines because it is appended straight after the build date.
constexpr const char *ABOUT_LICENCE =
    "\n\n许可证: GNU Affero 通用公共许可证第 3 版或更高版本 (AGPL-3.0-or-later)，"
    "全文见程序附带的 LICENSE 文件。\n源代码: 本版本的完整源代码可向发行者免费索取。";

} // namespace

// The literal's leading newlines leave blank space above the text.
QString about_text() {
    // No web address until the publisher names a real one; the version comes from the build.
    // The licence and the way to the source travel with every copy: MuPDF, linked in, is AGPL.
    return QStringLiteral(
               "\n\n\n\nzazirov是一款支持 PDF 和 OFD 格式发票的批量重命名软件。\n\n版本: ") +
           QString::fromUtf8(invoice_version::version) + QStringLiteral("\n构建日期: ") +
           QString::fromUtf8(invoice_version::build_date) + QString::fromUtf8(ABOUT_LICENCE);
}

} // namespace invoice_renamer_gui
