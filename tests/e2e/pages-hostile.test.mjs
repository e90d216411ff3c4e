// Text from the store and from people reaches the pages as text: a store name, a contact,
// a user name and a game title that look like markup show as written and run nothing; and
// the content-security policy stops script even where markup gets in unescaped.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageCall } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, createGame, signIn, uniqueJpeg } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const hostile = (where) => `<img src=x onerror="window.pwned='${where}'">'"&amp;`;
const STORE_NAME = hostile('store');
const CONTACT = hostile('contact');
const USER_NAME = hostile('user');
const GAME_TITLE = hostile('game');

let browser;
let store;
let devshell;

before(async () => {
  store = await startStore({ admins: ['owner@zuvo.test'], settings: { store_name: STORE_NAME, contact: CONTACT, google: 'on' } });
  devshell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await devshell?.stop();
  await store?.stop();
});

async function assertNothingRan(page) {
  assert.equal(await page.evaluate(() => window.pwned), undefined, 'no script from the store ran');
  assert.equal(await page.locator('img[src=x]').count(), 0, 'no markup from the store was made');
}

test('hostile store, contact, user and game texts show as text and run nothing', async () => {
  const config = (await api(store, '/api/config')).body;
  assert.equal(config.store_name, STORE_NAME, 'the store keeps the name as given');

  const { page, errors } = await openLauncher(browser, devshell);
  await page.locator('.auth-card').waitFor();
  assert.equal(await page.title(), STORE_NAME);
  assert.equal(await page.locator('.auth-title').getAttribute('aria-label'), STORE_NAME);
  assert.equal(await page.locator('.auth-foot').textContent(), `มีปัญหา ติดต่อ ${CONTACT}`);
  await assertNothingRan(page);

  await page.click('[data-google]');
  await signInThroughStore(browser, devshell, { email: 'guest@zuvo.test', name: USER_NAME });
  await page.locator('.shell').waitFor();
  assert.equal(await page.locator('.brand').textContent(), STORE_NAME);
  assert.equal(await page.locator('.me .who b').textContent(), USER_NAME);
  assert.equal(await page.locator('.me .avatar').textContent(), '<');

  // A game whose title is markup, bought and approved while the launcher watches.
  const { token: ownerToken } = await signIn(store, 'owner@zuvo.test', 'Owner');
  const game = await createGame(store, ownerToken, { id: 'evil-game', title: GAME_TITLE, price_lifetime: 50, published: true });
  const sent = await page.evaluate(
    (slip) => window.zuvo.call('Request', ['POST', '/api/orders', { game_id: 'evil-game', kind: 'lifetime', slip_mime: 'image/jpeg', slip_b64: slip }]),
    uniqueJpeg().toString('base64'),
  );
  assert.equal(sent.order.game_title, GAME_TITLE);
  await pageCall(page, 'app', 'watchOrder', sent.order);
  await api(store, `/api/admin/orders/${sent.order.id}/approve`, { token: ownerToken, method: 'POST' });
  const approval = page.locator('#toasts .toast.ok');
  await approval.waitFor({ timeout: 30_000 });
  assert.equal(await approval.textContent(), `อนุมัติแล้ว ${GAME_TITLE} อยู่ในคลังเกมแล้ว กดติดตั้งได้เลย`);
  await page.locator('[data-nav=library].on').waitFor();

  // The library row and the game page's heading show the title as written.
  assert.equal(await page.locator(`#page .lib-row[data-row="${game.id}"] h3`).textContent(), GAME_TITLE);
  await pageCall(page, 'app', 'nav', 'game', { id: game.id });
  assert.equal(await page.locator('#page .game-main h1').textContent(), GAME_TITLE);

  await assertNothingRan(page);
  assert.deepEqual(errors, []);
});

test('the content-security policy stops script that gets past the escaping', async () => {
  const { page } = await openLauncher(browser, devshell);
  await page.locator('#app > *').first().waitFor();
  const outcome = await page.evaluate(async () => {
    const blocked = [];
    document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.violatedDirective));
    const box = document.createElement('div');
    box.innerHTML = '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onerror="window.pwned=1" onload="window.pwned=2">'
      + '<a id="js" href="javascript:window.pwned=3">x</a>';
    document.body.append(box);
    const inline = document.createElement('script');
    inline.textContent = 'window.pwned = 4';
    document.body.append(inline);
    const remote = document.createElement('script');
    remote.src = 'data:text/javascript,window.pwned=5';
    document.body.append(remote);
    document.getElementById('js').click();
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { pwned: window.pwned, blocked };
  });
  assert.equal(outcome.pwned, undefined);
  assert.ok(outcome.blocked.some((d) => d.startsWith('script-src')), `violations: ${outcome.blocked}`);
});

test('a right-to-left override in a title turns no text around on a blank cover or beside it', async () => {
  const { token: ownerToken } = await signIn(store, 'owner@zuvo.test', 'Owner');
  await createGame(store, ownerToken, { id: 'override-game', title: 'Game \u202Eabc def', price_lifetime: 0, published: true });
  const { page, errors } = await openLauncher(browser, devshell);
  const card = page.locator('#page .card[data-game="override-game"]');
  await card.waitFor();

  // Where the letters land on screen: typed order reads left to right.
  const order = (selector) => card.locator(selector).evaluate((box) => {
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    const x = {};
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        x[node.data[i]] ??= range.getBoundingClientRect().left;
      }
    }
    return x.a < x.c && x.c < x.d && x.d < x.f;
  });
  assert.ok(await order('.cover.blank'), 'the cover reads "Game abc def"');
  assert.ok(await order('h3'), 'the card title reads "Game abc def"');
  assert.deepEqual(errors, []);
});
