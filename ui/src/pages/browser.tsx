import { render } from 'preact';
import '../ui/theme.css';

// The in-app browser's toolbar (view `browser-ui`).
function Toolbar() {
  return (
    <header class="titlebar browser-toolbar">
      <span class="product">Lumeroa Media browser</span>
    </header>
  );
}

render(<Toolbar />, document.getElementById('app') as HTMLElement);
