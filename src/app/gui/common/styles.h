#pragma once

#include <QFont>
#include <QString>

class QApplication;
class QTreeView;
class QWidget;

namespace invoice_renamer_gui {

// "Microsoft YaHei" at the given point size, falling back to "Noto Sans CJK SC", then to SimSun
// (on every Chinese Windows, also where YaHei is missing), then to the toolkit's default family.
QFont ui_font(int point_size, bool bold = false);

// Width in pixels of `chars` average characters ("0") of the font, as fields are sized.
int chars_width(const QFont &font, int chars);

// Style sheet of a flat button: text colour, background, background while pressed, padding.
QString flat_button_style(const char *background, const char *pressed, int pad_x, int pad_y);

// The list view's colours (white body, dark text, light-blue selection) and 28-pixel rows.
void style_list_view(QTreeView *view);

// A control that waits while files are being added (the run, the export, 清空列表): disabled
// then, its tooltip saying why; `busy` disables it too, keeping its usual tip ("usual_tip").
void gate_while_adding(QWidget *control, bool adding, bool busy = false);

// The program's icon (icon.ico beside the program) on a window, where there is one.
void set_window_icon(QWidget *window);

// The flat theme and the looks of the list view, drop-downs and divider.
void apply_styles(QApplication &app);

} // namespace invoice_renamer_gui
