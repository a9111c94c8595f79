// SPDX-License-Identifier: GPL-3.0-or-later
// The tokens and base styles first: every style of the page builds on them.
import '../shared/theme.css';
import { bridge } from '../bridge';
import { webviewHandler } from '../bridge/webview';
import { createBrowserStore } from '../browser/store';
import { Toolbar } from '../browser/Toolbar';
import { createDownloadsStore } from '../downloads';
// The store alone: the settings' public entry brings the Settings screen and its styles, which
// this page does not show.
import { createSettingsStore } from '../settings/store';
import { followLook } from '../shared/look';
import { mount } from './mount';

// The in-app browser's toolbar (view `browser-ui`). The download tasks only feed the Downloads
// badge and the settings only the page's look: when they cannot be read, nothing else is amiss.
const browser = createBrowserStore(bridge);
const downloads = createDownloadsStore(bridge, () => {});
const settings = createSettingsStore(bridge, () => {});

// The theme, density, accent and reduced motion the settings choose, as in the main window.
followLook(settings);

mount(
  <Toolbar bridge={bridge} browser={browser} downloads={downloads} desktop={webviewHandler(window) !== null} />,
  [browser, downloads, settings],
);
