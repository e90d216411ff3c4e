// The sign-in screen, the waiting dialog and its three ways out, signing in through the
// store's own page, staying signed in across a restart, and signing out.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageState, screenshot, until } from './lib/pages.mjs';
import { signInThroughStore, skipOpenedURLs } from './lib/signin.mjs';
import { startStore } from './lib/store.mjs';

const CONTACT = 'LINE @zuvo-help';
let browser;
let store;
let devshell;
let configDir;

before(async () => {
  store = await startStore({ settings: { store_name: 'ร้านเกมซูโว', google: 'on', contact: CONTACT } });
  devshell = await startDevshell({ server: store.url });
  configDir = devshell.configDir;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await devshell?.stop();
  await store?.stop();
});

// Notes, in the page, when the shell first shows a drawn shop page.
function markShopDrawn() {
  new MutationObserver((_, observer) => {
    if (document.querySelector('.shell [data-nav=store].on') && document.querySelector('#page > *')) {
      window.shopDrawnAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true, attributes: true });
}

// Resolves with the text that the page's GoogleLogin call ended with.
function googleLoginAnswer(page) {
  return page.waitForResponse(
    (response) => response.url().endsWith('/__zuvo/call') && response.request().postDataJSON()?.method === 'GoogleLogin',
    { timeout: 30_000 },
  ).then((response) => response.text());
}

test('the sign-in screen', async () => {
  const { page, context, errors } = await openLauncher(browser, devshell);
  await page.locator('.auth .auth-card').waitFor();
  assert.equal(await page.title(), 'ร้านเกมซูโว');
  const title = page.locator('.auth-title');
  assert.equal(await title.getAttribute('role'), 'img');
  assert.equal(await title.getAttribute('aria-label'), 'ร้านเกมซูโว');
  assert.equal(await title.locator('svg.mark .face .eyes').count(), 1);
  assert.equal(await page.locator('.auth > .drag-strip').count(), 1);
  const button = page.locator('button.btn.block.google[data-google]');
  assert.equal((await button.textContent()).trim(), 'เข้าสู่ระบบด้วย Google');
  assert.equal(await button.locator('svg.g-logo').count(), 1);
  assert.equal(await page.locator('.auth-note').innerText(), 'ใช้บัญชี Gmail ของคุณ ไม่ต้องตั้งรหัสผ่าน\nเข้าครั้งแรกจะสมัครให้อัตโนมัติ');
  assert.equal(await page.locator('.auth-foot').textContent(), `มีปัญหา ติดต่อ ${CONTACT}`);
  // The drag strip is a window-drag region for the desktop shell.
  const drag = await page.locator('.auth > .drag-strip').evaluate((el) => getComputedStyle(el).getPropertyValue('--zuvo-drag').trim());
  assert.equal(drag, 'drag');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'signin.png');
  assert.deepEqual(errors, []);
  await context.close();
});

test('closing the waiting dialog in any of its three ways ends the wait silently', async () => {
  const { page, context, errors } = await openLauncher(browser, devshell);
  const ways = {
    button: () => page.click('.modal [data-close]'),
    escape: () => page.keyboard.press('Escape'),
    backdrop: () => page.mouse.click(8, 8),
  };
  for (const [way, close] of Object.entries(ways)) {
    await page.click('[data-google]');
    const dialog = page.locator('.modal-wrap .modal');
    await dialog.waitFor();
    assert.equal(await dialog.locator('h3').textContent(), 'เลือกบัญชี Google ในเบราว์เซอร์', way);
    assert.equal(await dialog.locator('.google-wait svg.g-logo').count(), 1, way);
    assert.equal(await dialog.locator('.modal-actions.center button.btn.ghost[data-close]').textContent(), 'ยกเลิก', way);
    const answer = googleLoginAnswer(page);
    await close();
    // The native wait really ended: GoogleLogin answered "cancelled".
    assert.match(await answer, /"cancelled"/, way);
    await page.locator('.modal-wrap').waitFor({ state: 'detached' });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.locator('#toasts .toast').count(), 0, `${way}: no toast`);
    assert.equal(await page.locator('.auth [data-google]').count(), 1, `${way}: still on the sign-in screen`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('Enter after a click on the sign-in button starts no second sign-in', async () => {
  const { page, context, calls, errors } = await openLauncher(browser, devshell);
  const openedBefore = (await devshell.opened()).length;
  await page.click('[data-google]');
  await page.locator('.modal .google-wait').waitFor();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  await page.waitForTimeout(500);
  assert.equal(calls.filter((c) => c.method === 'GoogleLogin').length, 1);
  assert.equal(await page.locator('#modals .modal-wrap:not(.closing)').count(), 1, 'the waiting dialog stays');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.modal') !== null), true, 'the dialog holds the focus');
  // Closing the dialog gives the focus back to the button.
  const answer = googleLoginAnswer(page);
  await page.keyboard.press('Escape');
  assert.match(await answer, /"cancelled"/);
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-google]')), true);
  assert.equal((await devshell.opened()).length, openedBefore + 1, 'the browser opened once');
  await skipOpenedURLs(devshell); // that page belongs to the cancelled sign-in
  assert.deepEqual(errors, []);
  await context.close();
});

test('a sign-in that completes without a user leaves the sign-in screen up', async () => {
  const { page, context } = await openLauncher(browser, devshell);
  await page.locator('[data-google]').waitFor();
  await page.route('**/__zuvo/call', async (route) => {
    if (route.request().postDataJSON()?.method === 'GoogleLogin') {
      await route.fulfill({ contentType: 'application/json', body: '{"result":null}' });
    } else {
      await route.continue();
    }
  });
  await page.click('[data-google]');
  await page.locator('.modal-wrap').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.auth [data-google]').count(), 1);
  assert.equal(await page.locator('.shell').count(), 0);
  assert.equal((await pageState(page)).user, null);
  await context.close();
});

test('signing in through the store, staying signed in across a restart, signing out', async (t) => {
  let { page, context, errors } = await openLauncher(browser, devshell);
  await page.click('[data-google]');
  await page.locator('.modal-wrap .modal').waitFor();
  await signInThroughStore(browser, devshell, { email: 'nok@example.com', name: 'นกน้อย ใจดี' });

  await page.locator('.shell').waitFor();
  await page.locator('.modal-wrap').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.brand').textContent(), 'ร้านเกมซูโว');
  assert.equal(await page.locator('.me .avatar').textContent(), 'น');
  assert.equal(await page.locator('.me .who b').textContent(), 'นกน้อย ใจดี');
  assert.equal(await page.locator('.me .who small').textContent(), 'nok@example.com');
  assert.deepEqual(await page.locator('.side nav .nav').evaluateAll((b) => b.map((x) => x.dataset.nav)), ['store', 'library', 'downloads', 'orders']);
  assert.equal(await page.locator('.nav.on').getAttribute('data-nav'), 'store');
  assert.equal(await page.locator('#page .page-head h2').textContent(), 'ร้านค้า');
  const info = await pageState(page).then((s) => s.info);
  assert.equal(await page.locator('.ver[data-check]').textContent(), `Zuvo ${info.version}`);
  await page.waitForTimeout(600); // let the nav pill settle for the picture
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'shell.png');
  assert.deepEqual(errors, []);
  await context.close();

  // The sign-in survives a restart of the launcher on the same configuration folder. This
  // boot is also measured: the time to the drawn shop, and what it asks of the native side
  // and of the store (each thing once).
  await devshell.stop();
  devshell = await startDevshell({ server: store.url, configDir });
  const storeLogStart = store.log().length;
  let calls;
  ({ page, context, errors, calls } = await openLauncher(browser, devshell, { initScript: markShopDrawn }));
  await page.locator('.shell .me .who b').waitFor();
  assert.equal(await page.locator('.me .who b').textContent(), 'นกน้อย ใจดี');
  const shopDrawnAt = await page.waitForFunction(() => window.shopDrawnAt).then((h) => h.jsonValue());
  await until(() => calls.some((c) => c.method === 'UpdateInfo') && calls.some((c) => c.args?.[1] === '/api/orders'), { what: 'the boot to finish' });
  await page.waitForTimeout(1000); // room for any call made twice
  const named = calls.map((c) => (c.method === 'Request' ? `${c.args[0]} ${c.args[1]}` : c.method));
  assert.deepEqual([...named].sort(), ['Downloads', 'GET /api/config', 'GET /api/games', 'GET /api/orders', 'Info', 'Installed', 'Me', 'UpdateInfo'].sort());
  // The launcher's own update check comes 4 s after its start, whatever the pages do: on a
  // busy machine the boot may still be running then.
  const storeRequests = store.log().slice(storeLogStart).split('\n').map((line) => line.match(/ (GET|POST|PUT|DELETE) (\/\S+)/)).filter(Boolean).map((m) => `${m[1]} ${m[2]}`)
    .filter((request) => request !== 'GET /update/latest.json');
  assert.deepEqual([...storeRequests].sort(), ['GET /api/config', 'GET /api/games', 'GET /api/me', 'GET /api/orders'].sort());
  const modulesAt = await page.evaluate(() => Math.max(...performance.getEntriesByType('resource').filter((r) => /\/js\/(app|ui)\.js$/.test(r.name)).map((r) => r.responseEnd)));
  t.diagnostic(`signed-in boot: shop shell drawn ${shopDrawnAt.toFixed(0)} ms after navigation start, ${(shopDrawnAt - modulesAt).toFixed(0)} ms after the page modules arrived; `
    + `native calls: ${named.join(', ')}; store requests: ${storeRequests.join(', ')}`);

  await page.click('[data-logout]');
  await page.locator('.auth [data-google]').waitFor();
  assert.equal(await page.locator('.shell').count(), 0);
  const state = await pageState(page);
  assert.equal(state.user, null);
  assert.deepEqual(state.games, []);
  await context.close();

  // Signed out for good: a restart shows the sign-in screen.
  await devshell.stop();
  devshell = await startDevshell({ server: store.url, configDir });
  ({ page, context, errors } = await openLauncher(browser, devshell));
  await page.locator('.auth [data-google]').waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
