import { effect } from '@preact/signals';
import { render } from 'preact';
// The tokens and base styles first: every style of the page builds on them.
import '../ui/theme.css';
import { bridge } from '../bridge';
import { Overlay } from '../browser/Overlay';
import { createBrowserStore, createOverlayStore } from '../browser/store';
import { createDownloadsStore } from '../downloads/store';
import { createSettingsStore } from '../settings/store';
import { createToolsStore } from '../settings/tools';
import { createToasts } from '../ui/toasts';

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

// Eco mode asks every page of the application to stop its animations.
effect(() => {
  document.documentElement.classList.toggle('reduce-motion', settings.reduceMotion.value);
});

render(
  <Overlay
    bridge={bridge}
    browser={browser}
    overlay={overlay}
    downloads={downloads}
    settings={settings}
    tools={tools}
    toasts={toasts}
  />,
  document.getElementById('app') as HTMLElement,
);
void browser.start();
void downloads.start();
void settings.start();
