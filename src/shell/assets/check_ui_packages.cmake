# SPDX-License-Identifier: GPL-3.0-or-later
# Run by the build before the front-end build: without the npm packages, npm would fail with
# a message that does not say what to do.
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json")
  message(FATAL_ERROR
    "The front-end's npm packages are not installed (${UI_DIR}/node_modules is missing).\n"
    "Run scripts/install-deps, which installs them with npm ci from ui/package-lock.json.")
endif()
