#pragma once

namespace invoice_renamer_gui {

// The window's palette; every colour the window sets comes from here, apart from the few
// literal shades named where they are used.
struct Colors {
    static constexpr const char *PRIMARY = "#0D47A1";
    static constexpr const char *SECONDARY = "#1976D2";
    static constexpr const char *ACCENT = "#42A5F5";
    static constexpr const char *BG_LIGHT = "#E3F2FD";
    static constexpr const char *BG_MAIN = "#F5F9FF";
    static constexpr const char *TEXT_DARK = "#212121";
    static constexpr const char *TEXT_LIGHT = "#FFFFFF";
    static constexpr const char *BORDER = "#90CAF9";
    static constexpr const char *SUCCESS = "#4CAF50";
    static constexpr const char *WARNING = "#FF9800";
    static constexpr const char *ERROR = "#F44336";
    static constexpr const char *HOVER = "#1565C0";
};

} // namespace invoice_renamer_gui
