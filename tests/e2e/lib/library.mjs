// What the library page tests read and do, for the page the test holds now (`current()`; a
// test that restarts the launcher opens a new page).
import { pageCall } from './pages.mjs';

export function libraryHelpers(current) {
  const row = (id) => current().locator(`.lib-row[data-row="${id}"]`);
  return {
    row,
    rowLine: (id) => row(id).locator('.lib-info .small').innerText(),
    // Store requests through the launcher's own Request method (with its sign-in).
    request: (method, path, body = null) =>
      current().evaluate(([m, p, b]) => window.zuvo.call('Request', [m, p, b]), [method, path, body]),
    async openLibrary() {
      await pageCall(current(), 'app', 'nav', 'library');
      await current().locator('#page .list, #page .empty').first().waitFor();
    },
  };
}
