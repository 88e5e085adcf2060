#include "settings_store.h"

namespace invoice_renamer_gui {

std::unique_ptr<QSettings> open_settings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("zazirov"),
                                       QStringLiteral("invoice_renamer"));
}

} // namespace invoice_renamer_gui
