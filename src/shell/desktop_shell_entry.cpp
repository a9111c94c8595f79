// SPDX-License-Identifier: GPL-3.0-or-later
// What the program looks up in the desktop module to reach the shell (see desktop_shell.h).

#include "shell/desktop_shell.h"

extern "C" const lumeroa::shell::DesktopShell lumeroa_desktop_shell{
    .open_display = &lumeroa::shell::open_display, .run_desktop = &lumeroa::shell::run_desktop};
