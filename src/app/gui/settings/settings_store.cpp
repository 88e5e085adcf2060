/*
 * Opens the settings and converts number lists to and from the form they are stored in. The caller
 * owns the returned object, and changes still pending are written when it is destroyed.
 */
#include "settings_store.h"

#include "data_folder.h"

namespace invoice_renamer_gui {

std::unique_ptr<QSettings> open_settings() {
    // Beside the program when it runs portable: nothing in the user's folders.
    if (const std::string file = rename_engine::portable_settings_file(); !file.empty())
        return std::make_unique<QSettings>(QString::fromStdString(file), QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("zazirov"),
                                       QStringLiteral("invoice_renamer"));
}

// An invalid value gives an empty list, and an item that is not a number becomes 0.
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
