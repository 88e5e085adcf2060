#pragma once

class QSettings;

namespace invoice_renamer_gui {

// A part of the window whose settings are remembered between sessions: it reads them at start
// and writes them when SettingsPart saves. Without saved settings a part keeps its defaults.
class Remembered {
public:
    virtual void restore_settings(const QSettings &settings) = 0;
    virtual void save_settings(QSettings &settings) const = 0;

protected:
    ~Remembered() = default;
};

} // namespace invoice_renamer_gui
