/*
 * Builds the two texts that the help menu shows, as plain text with line breaks. The instructions
 * come from a constant table of lines, joined in order by `help_text`, with one entry left null
 * for a sentence that depends on the build. `about_text` puts the version, build date, licence,
 * source and publisher together on each call. Both draw on the same two build settings, publisher
 * and project address, and both word themselves differently when no address is set. Nothing is
 * cached or changed, so the functions can be called in any order.
 */
#include "help_text.h"

#include "invoice_version.h"

namespace invoice_renamer_gui {

namespace {

// One entry is one line of the help, and the comma ends it. Long entries are split into adjacent
// literals, which the compiler joins, so a forgotten comma silently merges two lines. Spaces and
// bullets are part of the text, as nothing is indented later. The literals have to be UTF-8,
// because `help_text` decodes them as such.
constexpr const char *HELP_LINES[] = {
    "一、软件简介",
    "",
    "zazirov是一款支持 PDF、OFD 格式发票及发票照片、扫描件的批量重命名软件，可以自动识别发票关键信"
    "息（销售方名称、购买方名称、发票号码、开票日期、金额、开票人），按照自定义规则批量重命名发票文"
    "件"
    "。",
    "",
    "二、支持的发票格式",
    "",
    "• PDF 格式发票（增值税电子普通发票、增值税电子专用发票等）",
    "• OFD 格式发票（电子发票通用格式）",
    "• 数电发票（全面数字化的电子发票），含税务平台下载的 XML 格式：各项取自发票的数据文件",
    "• 财政电子票据（医疗门诊收费票据、车辆通行费票据等）：票据号码、开票日期、金额合计、交款人等",
    "• 含发票文件的 ZIP 压缩包：列为\"压缩包\"，右键选择\"解压到同名文件夹\"后其中的发票逐个列出",
    "• 发票照片和扫描件（JPG、PNG、TIFF、BMP 图片及只含图像的 PDF）：从二维码和图中文字读取，"
    "可能读错的字段会标为\"识别可能有误\"",
    "",
    "三、使用步骤",
    "",
    "1. 添加文件",
    "   "
    "点击左侧面板的\"添加文件\"按钮，选择需要重命名的发票文件；也可点击\"添加文件夹\"批量导入整个"
    "文件夹中的发票，或把文件、文件夹直接拖到列表中。",
    "",
    "2. 设置重命名规则",
    "   "
    "在右侧\"重命名规则\"区域，从项目1到项目6的下拉框中选择需要包含在文件名中的信息项，可选项目包括"
    "：",
    "   - 销售方名称：发票销售方（开票方）的公司名称",
    "   - 购买方名称：发票购买方（收票方）的公司名称",
    "   - 发票号码：发票唯一编号",
    "   - 开票日期：发票开具日期",
    "   - 价税合计：发票价税合计金额（未识别时使用不含税金额，并标为\"缺少字段\"）",
    "   - 备注：发票备注栏的内容",
    "   - 开票人：开票人姓名",
    "   - 金额(不含税)：发票合计金额，不含税额",
    "   - 税额：发票合计税额",
    "   - 发票代码：旧版发票的发票代码（数电发票没有）",
    "   - 发票类型：数电专票、数电普票、增值税专用发票、增值税普通发票、铁路电子客票、通行费或图片",
    "   - 自定义内容：可输入自定义文本内容",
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
    "在\"保存目录\"中设置重命名后文件的保存路径，可点击\"浏览\"按钮选择目录：文件将以新名称复制到该"
    "目"
    "录，原文件保持不变。如留空，则在原目录中重命名。",
    "",
    "6. 开始重命名",
    "   点击\"开始重命名\"按钮，软件将按照设定的规则批量重命名所有发票文件。",
    "",
    "四、注意事项",
    "",
    "• 请确保发票文件未被其他程序占用，否则重命名可能失败。",
    "• 重命名前建议先备份原始发票文件。",
    "• 如状态显示\"未识别\"，请检查发票文件是否为有效格式；拍照时请拍全发票及其二维码。",
    nullptr, // where to ask: contact_line()
    "",
    "五、快捷操作",
    "",
    "• 双击文件列表中的某一行，可查看该发票的详细信息。",
    "• 选中文件后点击\"删除选中\"，可从列表中移除该文件。",
    "• 点击\"清空列表\"，可一次性移除所有文件。",
    "• 右键点击文件，可打开文件或所在文件夹、复制新文件名、从列表中删除或重新识别。",
    "",
    "六、列表中的状态",
    "",
    "• 待处理：将按规则重命名；名称冲突：目标名称已被占用，将加上序号，如 X(1).pdf。",
    "• 重复发票：列表中另有发票号码、开票日期（及价税合计）相同的发票；同一发票的 PDF、OFD、XML "
    "互为重复，鼠标停在状态上可看到\"同一发票的其他格式\"。复制到保存目录时勾选\"每张发票只保留一份"
    "\"，"
    "同一发票只复制一个文件（默认优先 PDF），其余标为\"同一发票的其他格式\"。",
    "• 压缩包：含发票文件的 ZIP 文件，重命名时保持原样；解压后其中的发票文件加入列表。",
    "• 缺少字段：规则所选的信息未能识别，鼠标停在状态上可查看缺少哪一项。",
    "• 识别可能有误：照片或扫描件中的字段可能读错，请对照原件；核对：金额、税额与价税合计或二维码"
    "不符。鼠标停在状态上可查看原因。",
    "• 未识别：未能读取任何发票信息，重命名时保持原样；已是目标名称：无需改动"
    "（复制时，保存目录中已有内容相同的副本也不再复制）。",
    "• "
    "没有读取权限、没有写入权限、文件已不存在：重命名时无法处理该文件；已完成、失败：上次重命名的结"
    "果"
    "。",
    "• 未选择规则：项目1到项目6均为\"无\"，请先在右侧选择命名规则。",
    "• 列表中的文件在软件外被改名或删除时，列表会随之更新。",
    "",
    "七、撤销、导出与合计",
    "",
    "• \"编辑\"菜单中的\"撤销上次重命名\"可撤销最近一次重命名或复制。",
    "• 每次重命名或复制的发票都记入归档记录：之后再添加同一张发票（换了文件名或格式）时，状态显示"
    "\"已归档\"，提示中写明何时归档到何处；复制时自动跳过这些发票，原地重命名时先询问。\"文件\"菜单"
    "中的"
    "\"归档记录\"可按销售方、发票号码、归档日期和金额查找，按月合计，打开文件或所在文件夹，并导出；"
    "\"清除归档记录\"删除全部记录。",
    "• \"导出清单\"可将列表按当前顺序导出为 Excel 或 CSV 文件，含状态及说明。",
    "• 右键点击列表标题，可显示销售方、购买方、发票号码、开票日期、价税合计等列。",
    "• 状态栏显示所选发票的价税合计；未识别价税合计的发票不计入，另计为\"无金额\"；同一发票的多个"
    "文件（PDF、OFD、XML 或副本）只计一次。",
    "",
    "八、快捷键",
    "",
    "• Ctrl+O 添加文件，Ctrl+Shift+O 添加文件夹，Ctrl+E 导出清单，Ctrl+R 开始重命名。",
    "• Delete 从列表中移除选中的文件（文件本身不受影响），Enter 查看所选发票的详细信息。",
    "• Ctrl+Z 撤销上次重命名，Ctrl+H 归档记录，F1 使用说明，Ctrl+Q 退出。",
};

// Who publishes this build and where its project is: build settings, never made up.
QString publisher() {
    // Decoded as UTF-8, so a publisher name in Chinese has to be stored in that encoding by the
    // build.
    return QString::fromUtf8(invoice_version::publisher);
}

QString project_url() {
    return QString::fromUtf8(invoice_version::project_url);
}

// Sends the reader to the project address if there is one and otherwise to the publisher, so the
// help never shows a sentence with a gap where the address would be.
QString contact_line() {
    if (!project_url().isEmpty())
        return QStringLiteral("• 如遇到问题或有建议，请到 %1 提问；本程序的源代码也在那里。")
            .arg(project_url());
    return QStringLiteral("• 如遇到问题或有建议，请与本程序的发行者（%1）联系。").arg(publisher());
}

} // namespace

// Puts a line break after each entry, the last one included, so the text ends with one.
QString help_text() {
    QString text;
    for (const char *line : HELP_LINES) {
        // The null entry marks the place of the contact sentence, which cannot be a constant
        // because it is put together at run time. An empty string is a different thing: it gives a
        // blank line.
        text += line ? QString::fromUtf8(line) : contact_line();
        text += QLatin1Char('\n');
    }
    return text;
}

namespace {

// Starts with its own two line breaks, which set it apart from the build date, so it is appended
// without a separator.
constexpr const char *ABOUT_LICENCE =
    "\n\n许可证: GNU Affero 通用公共许可证第 3 版或更高版本 (AGPL-3.0-or-later)，"
    "全文见程序附带的 LICENSE 文件。";

} // namespace

// Each optional piece brings its own leading line breaks, so leaving one out leaves no stray blank
// line.
QString about_text() {
    // The version comes from the build, the publisher and the address from its settings (no
    // address is stated until one is given). The licence and the way to the source travel
    // with every copy: MuPDF, linked in, is AGPL.
    const QString source =
        project_url().isEmpty()
            ? QStringLiteral("\n源代码: 本版本的完整源代码可向发行者免费索取。")
            : QStringLiteral("\n源代码: %1（也可向发行者免费索取）").arg(project_url());
    QString text =
        QStringLiteral(
            "\n\n\n\nzazirov是一款支持 PDF、OFD 格式发票及发票照片、扫描件的批量重命名软件。"
            "\n\n版本: ") +
        QString::fromUtf8(invoice_version::version) + QStringLiteral("\n构建日期: ") +
        QString::fromUtf8(invoice_version::build_date) + QString::fromUtf8(ABOUT_LICENCE) + source +
        QStringLiteral("\n发行者: ") + publisher();
    // Without an address the whole paragraph is dropped, heading included, while the source line
    // above still names the publisher as the one to ask.
    if (!project_url().isEmpty())
        text += QStringLiteral("\n\n官方网站: ") + project_url();
    return text;
}

} // namespace invoice_renamer_gui
