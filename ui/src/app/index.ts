// SPDX-License-Identifier: GPL-3.0-or-later
// The main window, for the page that mounts it.
export { App } from './App';
export { createDatabaseGuard } from './database';
export { createAppState } from './state';
