#pragma once

#include <QStringList>

namespace invoice_renamer_gui {

// The files and folders among the program's arguments (all but the first, the program itself):
// how the file manager's "Send to" and "Open with" hand them over.
QStringList start_paths(const QStringList &arguments);

// The organisation and application names under which the window keeps its data (the undo
// journal is in QStandardPaths::AppDataLocation); set before the controller is made.
void set_application_names();

// Creates the main window, applies the styles, builds the controller and runs the event loop
// until the window is closed. The arguments go to the toolkit first; the paths among those left
// are added to the list at start.
int main(int argc, char **argv);

} // namespace invoice_renamer_gui
