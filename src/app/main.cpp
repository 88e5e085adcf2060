/*
 * Hands the command line over and returns the result as exit code.
 */
#include "gui_main.h"

int main(int argc, char **argv) {
    return invoice_renamer_gui::main(argc, argv);
}
