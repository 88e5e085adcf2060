#pragma once

#include "file_tree_model.h"

#include <QCollator>
#include <QMap>
#include <QStringList>
#include <algorithm>

namespace test_support {

// The sorted lists the window tests write out are the Chinese collation as ICU gives it (Linux):
// Chinese first in pinyin order, '.' before '('. Windows collates with its own rules, and Wine,
// which runs these tests there, with rules of its own for Chinese and punctuation; there the
// same names are expected in the order the model's collator gives them.
inline QStringList in_collation_order(const QStringList &icu_order,
                                      Qt::SortOrder order = Qt::AscendingOrder) {
#ifdef Q_OS_WIN
    QStringList names = icu_order;
    const QCollator collator = invoice_renamer_gui::FileTreeModel::text_collator();
    std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        const int c = collator.compare(a, b);
        return order == Qt::DescendingOrder ? c > 0 : c < 0;
    });
    return names;
#else
    (void)order;
    return icu_order;
#endif
}

// `names` mapped through `by`: the rows' other column once they are in that order.
inline QStringList mapped(const QStringList &names, const QMap<QString, QString> &by) {
    QStringList out;
    for (const QString &n : names)
        out << by.value(n);
    return out;
}

} // namespace test_support
