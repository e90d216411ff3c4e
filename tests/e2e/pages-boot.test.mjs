// Boot: an unreachable store shows the connection failure view; its retry boots normally
// once the store answers, and the events subscribed at load reach the pages exactly once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { freePort, openLauncher, pageState, spawnStore, until } from './lib/pages.mjs';

let browser;
let devshell;
let store;
let port;

before(async () => {
  port = await freePort();
  devshell = await startDevshell({ server: `http://127.0.0.1:${port}` });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await devshell?.stop();
  await store?.stop();
});

test('an unreachable store shows the failure view; retry boots once the store is back', async () => {
  const { page, errors } = await openLauncher(browser, devshell);

  const failure = page.locator('#app .boot .empty');
  await failure.waitFor();
  assert.equal(await failure.locator('h3').textContent(), 'ต่อร้านไม่ได้');
  assert.equal(await failure.locator('p').textContent(), 'ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่');
  const retry = failure.locator('button#retry.btn.primary');
  assert.equal((await retry.textContent()).trim(), 'ลองใหม่');
  assert.equal(await retry.locator('svg').count(), 1, 'the retry button carries the refresh icon');
  assert.equal(await page.title(), 'Zuvo');

  // A retry while the store is still away fails the same way.
  await retry.click();
  await page.locator('#app .boot .empty #retry').waitFor();

  store = await spawnStore({ port });
  await page.click('#retry');
  await page.locator('.auth .auth-card [data-google]').waitFor();
  const config = await (await fetch(store.url + '/api/config')).json();
  assert.equal(await page.title(), config.store_name || 'Zuvo');

  // Events reach the page once each, although the boot ran three times. The events come
  // over one ordered stream, so once the last one has arrived, a second copy of the first
  // would have arrived before it. (An emit that reached no page delivered nothing.)
  await page.evaluate(async () => {
    window.seenTasks = [];
    (await import('/js/app.js')).onTask((t) => window.seenTasks.push(t.id));
  });
  const task = (id) => ({ id, kind: 'install', phase: 'download', done: 1, total: 4, finished: false });
  await until(async () => (await devshell.emit('task', task('first'))) > 0, { what: 'the page to subscribe' });
  await devshell.emit('update', { version: '9.9.9', notes: '', manual: false });
  await devshell.emit('task', task('last'));
  await page.waitForFunction(() => window.seenTasks.includes('last'));
  assert.deepEqual(await page.evaluate(() => window.seenTasks), ['first', 'last']);
  const state = await pageState(page);
  assert.equal(state.update.version, '9.9.9');
  assert.ok(state.tasks['install:first'] && state.tasks['install:last']);
  assert.deepEqual(errors, []);
});
