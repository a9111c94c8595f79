import { render } from 'preact';

// The layer over visited pages (view `browser-overlay`). Its background stays transparent:
// everything it does not draw shows the page below.
function Overlay() {
  return null;
}

render(<Overlay />, document.getElementById('app') as HTMLElement);
