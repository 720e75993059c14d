// Until its own page is built, this window shows a stand-in that names it.
import { startPage } from '../lib/page';

startPage(
  <div class="center-fill">
    <h1>Update Available</h1>
  </div>,
);
