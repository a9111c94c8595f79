import { render } from 'preact';
import { bridge } from '../bridge';
import { DownloadsScreen } from '../downloads/DownloadsScreen';
import { createDownloadsStore } from '../downloads/store';
import { ToastArea } from '../ui/Toasts';
import { createToasts } from '../ui/toasts';
import '../ui/theme.css';

const toasts = createToasts();
const downloads = createDownloadsStore(bridge, (message) => toasts.show(message));

function App() {
  return (
    <div class="app">
      <header class="titlebar">
        <span class="product">Lumeroa Media</span>
      </header>
      <main class="content">
        <DownloadsScreen store={downloads} />
      </main>
      <ToastArea toasts={toasts} />
    </div>
  );
}

render(<App />, document.getElementById('app') as HTMLElement);
void downloads.start();
