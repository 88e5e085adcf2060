#pragma once

namespace invoice_renamer_gui {

// Creates the main window, applies the styles, builds the controller and runs the event loop
// until the window is closed. The arguments go to the toolkit only.
int main(int argc, char **argv);

} // namespace invoice_renamer_gui
