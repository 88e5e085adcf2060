#pragma once

#include <QString>

namespace invoice_renamer_gui {

// The usage instructions shown by the help dialog: 50 lines, each ending in a line break.
QString help_text();

// The About box's text: two empty paragraphs, the description and the website.
QString about_text();

} // namespace invoice_renamer_gui
