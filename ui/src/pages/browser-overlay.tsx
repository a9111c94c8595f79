// SPDX-License-Identifier: GPL-3.0-or-later
// The tokens and base styles first: every style of the page builds on them.
import '../shared/theme.css';
import { bridge } from '../bridge';
import { Overlay } from '../browser/Overlay';
import { createOverlayStore } from '../browser/overlay-store';
import { createBrowserStore } from '../browser/store';
import { createDownloadsStore } from '../downloads';
import { createSettingsStore, createToolsStore } from '../settings';
import { followLook } from '../shared/look';
import { createToasts } from '../shared/toasts';
import { mount } from './mount';

// The layer over visited pages (view `browser-overlay`). Its background stays transparent:
// everything it does not draw shows the page below.
//
// Messages show only while the sheet is open, so only the sheet's own work reports to them. A
// failed listing of the download tasks would surface there long after the fact; without it
// the button simply shows no progress.
const toasts = createToasts();
const reportError = (message: string) => void toasts.show(message);
const browser = createBrowserStore(bridge);
const downloads = createDownloadsStore(bridge, () => {});
const settings = createSettingsStore(bridge, reportError);
const tools = createToolsStore(bridge, reportError);
const overlay = createOverlayStore(bridge, browser, downloads);

// The theme, density, accent and reduced motion the settings choose, as in the main window.
followLook(settings);

mount(
  <Overlay
    bridge={bridge}
    browser={browser}
    overlay={overlay}
    downloads={downloads}
    settings={settings}
    tools={tools}
    toasts={toasts}
  />,
  [browser, downloads, settings],
);
