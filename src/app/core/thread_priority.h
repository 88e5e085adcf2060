#pragma once

namespace invoice_renamer_gui {

// Lowers the calling thread's scheduling priority a little (ten nice steps on Linux, below normal
// on Windows), for the window's background work: parsing and naming then take what the interface
// thread leaves, so that on a machine with as many busy workers as cores the window still
// answers at once. Failure changes nothing.
void lower_this_thread_priority();

} // namespace invoice_renamer_gui
