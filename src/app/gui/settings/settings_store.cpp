#include "settings_store.h"

namespace invoice_renamer_gui {

std::unique_ptr<QSettings> open_settings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("zazirov"),
                                       QStringLiteral("invoice_renamer"));
}

QList<int> ints_of(const QVariant &value) {
    QList<int> result;
    for (const QVariant &item : value.toList())
        result << item.toInt();
    return result;
}

QVariantList variants_of(const QList<int> &values) {
    QVariantList result;
    for (const int value : values)
        result << value;
    return result;
}

} // namespace invoice_renamer_gui
