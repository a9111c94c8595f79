import { effect } from '@preact/signals';
import { render } from 'preact';
// The tokens and base styles first: every style of the page builds on them.
import '../ui/theme.css';
import { bridge } from '../bridge';
import { webviewHandler } from '../bridge/webview';
import { createBrowserStore } from '../browser/store';
import { Toolbar } from '../browser/Toolbar';
import { createDownloadsStore } from '../downloads/store';
import { createSettingsStore } from '../settings/store';

// The in-app browser's toolbar (view `browser-ui`). The download tasks only feed the Downloads
// badge and the settings only Eco mode: when they cannot be read, nothing else is amiss.
const browser = createBrowserStore(bridge);
const downloads = createDownloadsStore(bridge, () => {});
const settings = createSettingsStore(bridge, () => {});

// Eco mode asks every page of the application to stop its animations.
effect(() => {
  document.documentElement.classList.toggle('reduce-motion', settings.reduceMotion.value);
});

render(
  <Toolbar bridge={bridge} browser={browser} downloads={downloads} desktop={webviewHandler(window) !== null} />,
  document.getElementById('app') as HTMLElement,
);
void browser.start();
void downloads.start();
void settings.start();
