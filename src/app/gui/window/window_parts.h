#pragma once

// Every part of the window, for code that drives the window as a whole (tests, benchmarks).
#include "details_part.h"
#include "export_part.h"
#include "file_adder.h"
#include "help_part.h"
#include "history_dialog.h"
#include "invoice_renamer_gui.h"
#include "list_part.h"
#include "naming.h"
#include "outside_changes.h"
#include "register_part.h"
#include "rules_part.h"
#include "run_part.h"
#include "session.h"
#include "settings_part.h"
#include "window_shell.h"
#include "work_queue.h"
