// SPDX-License-Identifier: GPL-3.0-or-later
// The tokens and base styles first: every screen's own styles build on them.
import '../shared/theme.css';
import { App, createAppState, createDatabaseGuard } from '../app';
import { bridge as plainBridge } from '../bridge';
import { createDownloadsStore } from '../downloads';
import { createLinkFlow } from '../analysis';
import { createLibraryStore } from '../library';
import { createSessionsStore, createSettingsStore, createToolsStore } from '../settings';
import { followLook } from '../shared/look';
import { createToasts } from '../shared/toasts';
import { mount } from './mount';

// Every command goes through the guard, so that a damaged database shows its banner whichever
// screen ran into it.
const database = createDatabaseGuard(plainBridge);
void database.watch();
const bridge = database.bridge;
// One of each store for the life of the window.
const toasts = createToasts();
// Reads that meet the damaged pages fail with the banner's own sentence; it stays in view there,
// so it is not repeated as a toast by every screen that ran into it.
const reportError = (message: string) => {
  if (message !== database.damaged.value) toasts.show(message);
};
const downloads = createDownloadsStore(bridge, reportError);
const library = createLibraryStore(bridge, reportError);
const settings = createSettingsStore(bridge, reportError);
const tools = createToolsStore(bridge, reportError);
const sessions = createSessionsStore(bridge, reportError);
const link = createLinkFlow(bridge);
const state = createAppState();

// The root element carries the look the settings choose: theme, density, accent and, in Eco
// mode or on request, the end of animations.
followLook(settings);

mount(
  <App
    bridge={bridge}
    state={state}
    downloads={downloads}
    library={library}
    settings={settings}
    tools={tools}
    sessions={sessions}
    link={link}
    toasts={toasts}
    database={database}
  />,
  [downloads, settings],
);
