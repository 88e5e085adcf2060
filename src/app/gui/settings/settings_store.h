#pragma once

#include <QList>
#include <QSettings>
#include <QVariant>
#include <memory>

namespace invoice_renamer_gui {

// The user's own settings, as an INI file in the user's settings folder on every platform
// (tests point the user scope at a temporary folder with QSettings::setPath), or in the data
// folder beside the program when it runs portable (data_folder.h).
std::unique_ptr<QSettings> open_settings();

// Lists of numbers (widths, sizes) as settings hold them.
QList<int> ints_of(const QVariant &value);
QVariantList variants_of(const QList<int> &values);

} // namespace invoice_renamer_gui
