/*
 * Turns a planned entry and the marks gathered for its row into the status text of that row.
 * row_status tests the conditions in a fixed order and fills two lists, short words and longer
 * notes; the RowStatus methods then only format those lists. Since the first word is the one shown
 * in full, the order of the tests is the order of importance. mark_record supplies the marks that
 * depend on the record alone, so it has to run before row_status for them to appear.
 */
#include "row_status.h"

#include "image/ocr_page.h"

namespace rename_engine {

namespace {

std::string joined(const std::vector<std::string> &parts, std::string_view between) {
    std::string text;
    for (const std::string &part : parts) {
        if (!text.empty())
            text += between;
        text += part;
    }
    return text;
}

} // namespace

void mark_record(RowMarks &marks, const InvoiceData &record) {
    marks.doubts = invoice_parser::image::recognition_doubts(record);
    marks.checks = record.checks;
}

std::string RowStatus::shown() const {
    // Three words give the first followed by " +2"; a single word stands without a count.
    if (words.size() < 2)
        return words.empty() ? std::string() : words.front();
    return words.front() + " +" + std::to_string(words.size() - 1);
}

std::string RowStatus::listed() const {
    return joined(words, "；");
}

std::string RowStatus::reason() const {
    return joined(notes, "；");
}

std::string RowStatus::tooltip() const {
    return joined(notes, "\n");
}

RowStatus row_status(const PlanEntry &entry, const RowMarks &marks) {
    RowStatus s;
    // Words and notes do not pair up by index: an empty note is dropped, and some steps below push
    // to one list only.
    const auto add = [&s](std::string word, std::string note) {
        s.words.push_back(std::move(word));
        if (!note.empty())
            s.notes.push_back(std::move(note));
    };
    // Returns before any mark is looked at, so this row carries one word and one note whatever the
    // marks hold.
    if (entry.action == PlanAction::UNRECOGNISED) {
        add("未识别", "未能读取任何发票信息，重命名时保持原样");
        return s;
    }
    const bool acts = entry.action == PlanAction::RENAME || entry.action == PlanAction::COPY;
    if (entry.action == PlanAction::FAILED)
        add(entry.reason, entry.reason);
    if (entry.action == PlanAction::UNCHANGED && !marks.kept_elsewhere.empty())
        add("同一发票的其他格式",
            "每张发票只保留一份：复制“" + marks.kept_elsewhere + "”，本文件不复制");
    // Filed before weighs more than a twin in this list: it may have been reimbursed already.
    if (acts && !marks.filed.empty())
        add("已归档", "已归档：" + marks.filed);
    // Not limited to `acts`: a surplus copy left in place is UNCHANGED and still gets this word.
    if (marked_duplicate(entry, marks.duplicate)) {
        std::string note =
            "重复发票：与“" + invoice_parser::last_component(marks.duplicate_of) + "”是同一张发票";
        if (marks.duplicate_of.empty())
            note = "重复发票：列表中前面已有同一张发票";
        if (entry.surplus_left)
            note += "，复制时只复制一份，此副本保持原样";
        add("重复发票", note);
    }
    if (acts && entry.counter)
        add("名称冲突",
            "名称“" + entry.proposed_name + "”已被占用，将命名为“" + entry.final_name + "”");
    if (entry.action != PlanAction::FAILED) {
        if (!marks.missing.empty()) {
            std::string fields;
            for (const RuleField f : marks.missing)
                fields += (fields.empty() ? "" : "、") + std::string(display_value(f));
            add("缺少字段",
                "缺少字段：" + fields +
                    (marks.unnamed ? "（规则所选的信息均未识别，文件名保持原样）" : ""));
        }
        if (marks.amount_for_total) {
            // The word is already there when fields are missing; adding it twice would raise the
            // "+N" count in shown().
            if (marks.missing.empty())
                s.words.push_back("缺少字段");
            s.notes.push_back("价税合计未识别，使用不含税金额");
        }
    }
    // A note without a word: a row whose only mark is a cut name still reads 待处理.
    if (!marks.cut.empty() && entry.action != PlanAction::FAILED) {
        std::string fields;
        for (const RuleField f : marks.cut)
            fields += (fields.empty() ? "" : "、") + std::string(display_value(f));
        s.notes.push_back("名称过长，已截断：" + fields);
    }
    if (!marks.doubts.empty())
        add("识别可能有误", marks.doubts);
    // Two failed checks give one word but two notes, so the count grows by one.
    if (!marks.checks.empty()) {
        s.words.push_back("核对");
        for (const std::string &check : marks.checks)
            s.notes.push_back("核对：" + check);
    }
    if (!marks.edited.empty())
        add("手动修改", "手动修改：" + joined(marks.edited, "、"));
    if (!marks.other_formats.empty())
        s.notes.push_back("同一发票的其他格式：" + joined(marks.other_formats, "、"));
    if (marks.copies > 0)
        s.notes.push_back("列表中另有此发票的 " + std::to_string(marks.copies) + " 个副本");
    // Left out where an earlier word already explains why the file stays as it is.
    if (entry.action == PlanAction::UNCHANGED && !entry.surplus_left && !marks.unnamed &&
        marks.kept_elsewhere.empty()) {
        if (entry.same_as)
            add("已是目标名称",
                "与列表中前面的文件内容完全相同，只复制一份（“" + entry.final_name + "”）");
        else if (entry.already_copied)
            add("已是目标名称", "保存目录中已有内容相同的“" + entry.final_name + "”，复制时跳过");
        else
            add("已是目标名称", "文件名已符合规则，重命名时保持原样");
    }
    if (s.words.empty())
        s.words.push_back("待处理");
    return s;
}

} // namespace rename_engine
