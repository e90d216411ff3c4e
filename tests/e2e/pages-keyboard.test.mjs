// The pages from the keyboard and with awkward texts: an open dialog keeps Tab inside it and
// gives the focus back to its opener; the banner's hidden slides are out of Tab's way; the
// focus ring shows; the buy panel's cover keeps its size beside a long title; a name with a
// leading vowel has its consonant as the avatar's initial; a free game reads free in the
// owner's games table.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageCall, screenshot } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { createGame, signIn } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
const LONG_TITLE = 'ตำนานนักรบแห่งขุนเขาและทะเลสาบ ภาคพิเศษ ฉบับสมบูรณ์รวมทุกตอน Deluxe Edition 2026';
let browser, store, shell, page;

before(async () => {
  store = await startStore({ demo: true, admins: [OWNER] });
  const owner = (await signIn(store, OWNER)).token;
  await createGame(store, owner, { id: 'long-title', title: LONG_TITLE, price_lifetime: 120, published: true });
  await createGame(store, owner, { id: 'free-gift', title: 'ของแจกฟรี', price_lifetime: 0, published: true });
  shell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
  ({ page } = await openLauncher(browser, shell));
  await page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: 'keys@zuvo.test', name: 'เจ้าของบ้าน' });
  await page.locator('#page .feature').waitFor();
});

after(async () => {
  await browser?.close();
  await shell?.stop();
  await store?.stop();
});

const focusedInside = (selector) => page.evaluate((s) => Boolean(document.activeElement?.closest(s)), selector);

test('an open dialog holds Tab and Shift+Tab, and the focus goes back to its opener', async () => {
  await pageCall(page, 'app', 'nav', 'game', { id: 'long-title' });
  const buy = page.locator('[data-buy]');
  await buy.focus();
  await page.keyboard.press('Enter');
  await page.locator('.modal .checkout').waitFor();
  for (const key of [...Array(12).fill('Tab'), ...Array(12).fill('Shift+Tab')]) {
    await page.keyboard.press(key);
    assert.ok(await focusedInside('.modal'), `after ${key} the focus is still in the dialog`);
  }
  // The side bar behind the backdrop can't be reached, by Tab or otherwise.
  assert.equal(await page.locator('#app').evaluate((app) => app.inert), true);
  await page.keyboard.press('Escape');
  await page.locator('.modal-wrap').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-buy')), true);
  assert.equal(await page.locator('#app').evaluate((app) => app.inert), false);
  assert.ok(await page.locator('.me [data-logout]').isVisible(), 'still signed in');
});

test('Tab passes over the banner slides not shown, and the focus ring shows', async () => {
  await pageCall(page, 'app', 'nav', 'store');
  await page.locator('#page .feature .slide.on [data-game]').waitFor();
  assert.ok((await page.locator('#page .feature .slide').count()) > 1, 'the demo banner has several slides');
  await page.locator('#page .feature .slide.on [data-game]').focus();
  await page.keyboard.press('Tab');
  assert.equal(await focusedInside('.slide:not(.on)'), false, 'no hidden slide takes the focus');
  const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.equal(ring, 'solid', 'what holds the focus shows a ring');
  await screenshot(page, 'keyboard-focus.png');
});

test('the buy panel keeps its cover beside a long title', async () => {
  await pageCall(page, 'app', 'nav', 'game', { id: 'long-title' });
  const cover = page.locator('.buy-head .cover.thumb');
  await cover.waitFor();
  // The layout's width: the page's entrance animation scales what it draws for a moment.
  const width = await cover.evaluate((el) => el.offsetWidth);
  assert.equal(width, 54, `cover width ${width}`);
});

test('the avatar shows the first consonant, not a leading vowel', async () => {
  assert.equal(await page.locator('.me .avatar').textContent(), 'จ้');
  const initials = await pageCall(page, 'store', 'initial', 'ไก่ทอด');
  assert.equal(initials, 'ก่');
  assert.equal(await pageCall(page, 'store', 'initial', 'เ'), 'เ', 'a vowel alone stays');
});

test('a free game reads free in the owner\'s games table', async () => {
  const ownerShell = await startDevshell({ server: store.url });
  const owner = await openLauncher(browser, ownerShell);
  await owner.page.click('[data-google]');
  await signInThroughStore(browser, ownerShell, { email: OWNER, name: 'Owner', password: store.adminPassword });
  await owner.page.locator('.shell').waitFor();
  await pageCall(owner.page, 'app', 'nav', 'admin', { tab: 'games' });
  const row = owner.page.locator('#page [data-id="free-gift"]');
  await row.waitFor();
  const text = await row.textContent();
  assert.match(text, /แจกฟรี/);
  assert.doesNotMatch(text, /฿0/);
  await owner.context.close();
  await ownerShell.stop();
});
