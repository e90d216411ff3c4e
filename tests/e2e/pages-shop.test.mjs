// The shop and game pages in Chromium against a real zuvo-store: the banner and its turns
// (on the browser's clock), the shelves, an empty store and one of apps only, the buy
// panel's situations and pictures, claiming a free game, and store texts that look like
// markup on every page that shows them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageCall, pageState, screenshot } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, createGame, signIn, tinyPng, uniqueJpeg } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
const hostile = (where) => `<img src=x onerror="window.pwned='${where}'">&amp;'`;

let browser;
let demo; // the demo store and a customer's launcher on it
let demoShell;
let shop; // {page, errors, context}
let bare; // a store that starts empty, filled by the tests
let bareShell;
let bareOwner;

// Pictures come from the store's own port, which the window's policy names only for 8787.
const contextOptions = { bypassCSP: true };

// Signs `who` in, signing out whoever the launcher still holds.
async function signedIn(devshell, who) {
  const opened = await openLauncher(browser, devshell, { contextOptions });
  await opened.page.locator('.auth, .shell').first().waitFor();
  if (await opened.page.locator('.shell').count()) await opened.page.click('[data-logout]');
  await opened.page.click('[data-google]');
  await signInThroughStore(browser, devshell, who);
  await opened.page.locator('.shell').waitFor();
  return opened;
}

const texts = (locator) => locator.evaluateAll((els) => els.map((el) => el.innerText.replace(/\s+/g, ' ').trim()));
const picturesLoaded = (page) => page.waitForFunction(() => [...document.querySelectorAll('#page img')].every((img) => img.complete));

async function picture(store, token) {
  return (await api(store, '/api/admin/images', { token, body: { data_b64: tinyPng.toString('base64') } })).body.id;
}

// Sends an order through the launcher's own Request method, as the checkout does.
function order(page, gameID) {
  return page.evaluate(
    ([gameID, slip]) => window.zuvo.call('Request', ['POST', '/api/orders', { game_id: gameID, kind: 'lifetime', slip_mime: 'image/jpeg', slip_b64: slip }]),
    [gameID, uniqueJpeg().toString('base64')],
  ).then((answer) => answer.order);
}

before(async () => {
  [demo, bare] = await Promise.all([
    startStore({ demo: true, admins: [OWNER] }),
    startStore({ admins: [OWNER], settings: { google: 'on', promptpay_id: '0812345678', promptpay_name: hostile('name'), contact: hostile('contact') } }),
  ]);
  [demoShell, bareShell] = await Promise.all([startDevshell({ server: demo.url }), startDevshell({ server: bare.url })]);
  browser = await launchBrowser();
  bareOwner = (await signIn(bare, OWNER)).token;
  shop = await signedIn(demoShell, { email: 'ploy@zuvo.test', name: 'พลอย' });
});

after(async () => {
  await browser?.close();
  await demoShell?.stop();
  await bareShell?.stop();
  await demo?.stop();
  await bare?.stop();
});

test('the shop: a banner of the first five games with a cover, two shelves with counts, cards that open their page', async () => {
  const { page, errors } = shop;
  await page.locator('.feature').waitFor();
  assert.deepEqual(await texts(page.locator('.feature .slide h1')), ['Lantern Koi', 'Tuk Tuk Rush', 'Monsoon Garden', 'Naga Tower', 'Muay Legends']);
  assert.deepEqual(await texts(page.locator('.feature .slide-price')), ['ซื้อขาด ฿159', 'ใช้ฟรี ตลอดไป', 'ซื้อขาด ฿249', 'ซื้อขาด ฿199', 'ซื้อขาด ฿349']);
  assert.deepEqual(await texts(page.locator('.feature .kicker')), Array(5).fill('เกมแนะนำ'));
  assert.equal(await page.locator('.feature .slide.on').count(), 1);
  assert.equal(await page.locator('.feature .slide .art-shot').count(), 5, 'every demo game has a screenshot');
  const labels = await page.locator('.feature [data-dot]').evaluateAll((dots) => dots.map((d) => d.getAttribute('aria-label')));
  assert.deepEqual(labels, ['เกมที่ 1', 'เกมที่ 2', 'เกมที่ 3', 'เกมที่ 4', 'เกมที่ 5']);

  await page.click('.feature [data-dot="2"]'); // the pointer stays on the banner, which holds it
  assert.equal(await page.locator('.feature .slide.on h1').textContent(), 'Monsoon Garden');
  assert.equal(await page.locator('.feature [data-dot].on').getAttribute('data-dot'), '2');

  assert.deepEqual(await texts(page.locator('#page .section-title')), ['เกม 7 เกม', 'แอพสำหรับไลฟ์ 2 แอพ']);
  const [games, apps] = await page.locator('#page .grid.games').all();
  assert.deepEqual(await texts(games.locator('.card h3')),
    ['Lantern Koi', 'Tuk Tuk Rush', 'Monsoon Garden', 'Naga Tower', 'Muay Legends', 'Sky Lantern', 'Night Market Tycoon']);
  assert.deepEqual(await texts(apps.locator('.card h3')), ['LiveCaster', 'Chat Overlay']);
  const price = (id) => page.locator(`.card[data-game="${id}"] .price`).textContent().then((t) => t.trim());
  assert.equal(await price('lantern-koi'), '฿159 ซื้อขาด');
  assert.equal(await price('tuk-tuk-rush'), 'ฟรี ใช้ได้ตลอด');
  assert.equal(await page.locator('.card[data-game="tuk-tuk-rush"] .price b.free').count(), 1);
  assert.equal(await price('night-market'), 'ยังไม่เปิดขาย');
  assert.equal(await page.locator('.card .tag').count(), 0, 'nothing owned, nothing ordered');

  await picturesLoaded(page);
  await page.waitForTimeout(900); // the slide's cross-fade
  await screenshot(page, 'shop.png');

  await page.click('.feature .slide.on [data-game]');
  await page.locator('.game-page').waitFor();
  assert.equal(await page.locator('.game-main h1').textContent(), 'Monsoon Garden');
  await page.click('[data-back]');
  await page.click('.card[data-game="chat-overlay"]');
  assert.equal(await page.locator('.game-main h1').textContent(), 'Chat Overlay');
  assert.deepEqual((await pageState(page)).params, { id: 'chat-overlay' });
  assert.deepEqual(errors, []);
});

test('the banner turns every 5.5 s on the browser clock, holds under the pointer, and wraps', async () => {
  const { page, context, errors } = await openLauncher(browser, demoShell, { contextOptions });
  // The page boots on a stopped clock: only runFor moves its timers.
  const start = Date.now();
  await context.clock.install({ time: start });
  await context.clock.pauseAt(start + 10_000); // well ahead of the time spent getting here
  await page.reload();
  await page.locator('.feature .slide.on').waitFor();
  const shown = () => page.locator('.feature .slide.on h1').textContent();
  const dot = () => page.locator('.feature [data-dot].on').getAttribute('data-dot');

  await page.mouse.move(40, 600); // over the sidebar
  await page.clock.runFor(5500);
  assert.equal(await shown(), 'Tuk Tuk Rush');
  assert.equal(await dot(), '1');

  await page.hover('.feature');
  await page.clock.runFor(12_000);
  assert.equal(await shown(), 'Tuk Tuk Rush', 'held while the pointer rests on it');

  await page.mouse.move(40, 600);
  await page.clock.runFor(5500);
  assert.equal(await shown(), 'Monsoon Garden', 'turns again within 5.5 s of the pointer leaving');

  await page.click('.feature [data-dot="4"]');
  await page.mouse.move(40, 600);
  await page.clock.runFor(5500);
  assert.equal(await shown(), 'Lantern Koi', 'one past the last is the first');
  assert.equal(await dot(), '0');

  // The game page stops the turning; its tick finds nothing to turn and no error follows.
  await page.click('.card[data-game="naga-tower"]');
  await page.locator('.game-page').waitFor();
  await page.clock.runFor(11_000);
  assert.deepEqual(errors, []);
  await context.close();
});

test('an empty store says so; a store of apps only shows only their shelf, covers without pictures show the title', async () => {
  const { page, errors, context } = await signedIn(bareShell, { email: 'nam@zuvo.test', name: 'น้ำ' });
  await page.locator('#page .empty h3').waitFor();
  assert.equal(await page.locator('#page .empty h3').textContent(), 'ยังไม่มีเกมวางขาย');
  assert.equal(await page.locator('#page .empty p').textContent(), 'เร็วๆ นี้');
  assert.equal(await page.locator('#page .section-title, #page .feature').count(), 0);

  await createGame(bare, bareOwner, { id: 'cast-one', title: 'Cast One', kind: 'app', price_lifetime: 0 });
  await createGame(bare, bareOwner, { id: 'cast-two', title: 'Cast Two', kind: 'app', price_lifetime: 99 });
  await page.click('[data-nav=store]');
  await page.locator('#page .section-title').waitFor();
  assert.deepEqual(await texts(page.locator('#page .section-title')), ['แอพสำหรับไลฟ์ 2 แอพ']);
  assert.equal(await page.locator('#page .feature').count(), 0, 'no cover, no banner');
  assert.deepEqual(await texts(page.locator('.card .cover.blank')), ['Cast One', 'Cast Two']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the game page: pictures and thumbnails, the buy panel in each situation, an unknown game leads to the shop', async () => {
  const { page, errors } = shop;
  await pageCall(page, 'app', 'nav', 'game', { id: 'lantern-koi' });
  await picturesLoaded(page);
  assert.equal((await page.locator('.buy-head .small').textContent()).trim(), 'Windows · v1.0.0 · 0 MB');
  assert.equal(await page.locator('.buy h3').textContent(), 'เลือกแบบที่ต้องการ');
  assert.deepEqual(await texts(page.locator('.options .option')), ['ซื้อขาด จ่ายครั้งเดียว เล่นได้ตลอด ฿159']);
  assert.equal(await page.locator('.options input[name=opt]:checked').getAttribute('value'), '0');
  assert.equal(await page.locator('[data-buy]').textContent(), 'ชำระเงิน ฿159');
  assert.equal(await page.locator('[data-claim], [data-library], .note.info').count(), 0);
  assert.equal(await page.locator('.desc').evaluate((el) => el.textContent.includes('\n')), true, 'line breaks kept');
  await screenshot(page, 'game.png');

  // Three pictures (two screenshots, then the cover); the shown thumbnail changes nothing.
  const thumbs = page.locator('.thumbs [data-pic]');
  assert.equal(await thumbs.count(), 3);
  const big = page.locator('.media-img');
  const first = await big.getAttribute('src');
  await thumbs.nth(0).click();
  assert.equal(await big.evaluate((el) => el.classList.contains('out')), false);
  await big.evaluate((el) => {
    window.fadedOut = false;
    new MutationObserver(() => { window.fadedOut ||= el.classList.contains('out'); }).observe(el, { attributes: true });
  });
  await thumbs.nth(2).click();
  assert.equal(await page.evaluate(() => window.fadedOut), true, 'fades out first');
  assert.deepEqual(await thumbs.evaluateAll((b) => b.map((x) => x.classList.contains('on'))), [false, false, true]);
  await page.waitForFunction(() => !document.querySelector('.media-img').classList.contains('out'));
  const third = await big.getAttribute('src');
  assert.notEqual(third, first);
  assert.equal(third, await thumbs.nth(2).locator('img').getAttribute('src'));
  assert.match(await page.locator('.media-bg').getAttribute('style'), new RegExp(third.split('/').pop()));
  await page.click('.media');
  assert.equal(await page.locator('.modal.wide img.zoom').getAttribute('src'), third);
  await page.keyboard.press('Escape');
  await page.locator('.modal-wrap').waitFor({ state: 'detached' });

  // Not on sale; free.
  await pageCall(page, 'app', 'nav', 'game', { id: 'night-market' });
  assert.equal(await page.locator('.buy p.muted').textContent(), 'เกมนี้ยังไม่เปิดขาย');
  assert.equal(await page.locator('[data-buy], [data-claim], .options').count(), 0);
  await pageCall(page, 'app', 'nav', 'game', { id: 'sky-lantern' });
  assert.equal((await page.locator('.free-box').textContent()).trim(), 'ใช้ฟรีไม่ต้องจ่ายเงิน กดรับแล้วโหลดได้ทันที');
  assert.equal(await page.locator('[data-claim]').textContent(), 'รับฟรี');

  // A game id the store doesn't list leads back to the shop, quietly.
  await pageCall(page, 'app', 'nav', 'game', { id: 'no-such-game' });
  await page.locator('#page .feature').waitFor();
  assert.equal((await pageState(page)).page, 'store');
  assert.deepEqual(errors, []);
});

test('owned, ordered, cover-only and picture-less games on their cards and pages', async () => {
  const { page, errors, context } = await signedIn(bareShell, { email: 'fah@zuvo.test', name: 'ฟ้า' });
  const cover = await picture(bare, bareOwner);
  await createGame(bare, bareOwner, { id: 'cover-only', title: 'Cover Only', price_lifetime: 120, cover_id: cover, sort: 1 });
  await createGame(bare, bareOwner, { id: 'bare-game', title: 'Bare Game', price_lifetime: null, sort: 2 });
  await createGame(bare, bareOwner, { id: 'waiting', title: 'Waiting', price_lifetime: 50, sort: 3 });

  // Ordered twice, the first approved: owned, with an order still waiting; owned wins on the card.
  const bought = await order(page, 'cover-only');
  await order(page, 'cover-only');
  await api(bare, `/api/admin/orders/${bought.id}/approve`, { token: bareOwner, method: 'POST' });
  await order(page, 'waiting');

  await page.click('[data-nav=store]');
  await page.locator('.card[data-game="waiting"]').waitFor();
  assert.equal(await page.locator('.card[data-game="cover-only"] .tag .chip.ok').textContent(), 'มีแล้ว');
  assert.equal(await page.locator('.card[data-game="waiting"] .tag .chip.info').textContent(), 'รอตรวจสลิป');
  assert.equal(await page.locator('.card[data-game="bare-game"] .tag').count(), 0);
  assert.equal(await page.locator('.card[data-game="bare-game"] .price').textContent(), 'ยังไม่เปิดขาย');
  assert.deepEqual(await texts(page.locator('.feature .slide h1')), ['Cover Only'], 'one covered game: one slide');
  assert.equal(await page.locator('.feature .dots').count(), 0);
  assert.equal(await page.locator('.feature .art-shot').count(), 0);
  assert.equal(await page.locator('.feature .slide-price').textContent(), 'ซื้อขาด ฿120');

  // Owned and for sale: the library button only. The cover is the big picture, no thumbnails.
  await page.click('.card[data-game="cover-only"]');
  await page.locator('.game-page').waitFor();
  assert.equal(await page.locator('.media-img').getAttribute('src'), `${bare.url}/api/img/${cover}`);
  assert.equal(await page.locator('.thumbs').count(), 0);
  assert.equal((await page.locator('.buy-head .small').textContent()).trim(), 'Windows · ยังไม่มีไฟล์');
  assert.equal(await page.locator('.options, [data-buy], [data-claim]').count(), 0);
  assert.equal((await page.locator('[data-library]').textContent()).trim(), 'ไปที่คลังเกม');

  // Waiting and not owned: the note, and it can still be paid for.
  await pageCall(page, 'app', 'nav', 'game', { id: 'waiting' });
  assert.equal(await page.locator('.note.info').textContent(), 'มีคำสั่งซื้อรอร้านตรวจสลิป อนุมัติแล้วเกมจะขึ้นในคลังเกม');
  assert.equal(await page.locator('[data-buy]').textContent(), 'ชำระเงิน ฿50');

  // No pictures at all: the blank hero cover with the title.
  await pageCall(page, 'app', 'nav', 'game', { id: 'bare-game' });
  assert.equal(await page.locator('.game-main .cover.hero.blank').textContent(), 'Bare Game');
  assert.equal(await page.locator('.media').count(), 0);
  await page.click('[data-back]');
  await page.locator('#page .feature').waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

test('claiming a free game: a toast, the page shows it owned, the library lists it; a failed claim gives the button back', async () => {
  const { page, errors } = shop;
  await pageCall(page, 'app', 'nav', 'game', { id: 'tuk-tuk-rush' });
  await page.click('[data-claim]');
  const toast = page.locator('#toasts .toast.ok');
  await toast.waitFor();
  assert.equal(await toast.textContent(), 'ได้ Tuk Tuk Rush แล้ว ไปติดตั้งที่คลังเกมได้เลย');
  await page.locator('[data-library]').waitFor();
  assert.equal(await page.locator('[data-claim], .free-box').count(), 0);
  await page.click('[data-library]');
  await page.locator('.lib-row[data-row="tuk-tuk-rush"]').waitFor();
  assert.match(await page.locator('.lib-row[data-row="tuk-tuk-rush"] [data-install]').textContent(), /ติดตั้ง/);

  // The store takes the game off sale while its page is open: the claim fails and says why.
  const owner = (await signIn(demo, OWNER)).token;
  await pageCall(page, 'app', 'nav', 'game', { id: 'sky-lantern' });
  await api(demo, '/api/admin/games/sky-lantern', { token: owner, method: 'PUT', body: { published: false } });
  await page.click('[data-claim]');
  const failure = page.locator('#toasts .toast.error');
  await failure.waitFor();
  assert.equal(await failure.textContent(), 'ไม่พบเกมนี้');
  await page.waitForFunction(() => !document.querySelector('[data-claim]').disabled);
  await api(demo, '/api/admin/games/sky-lantern', { token: owner, method: 'PUT', body: { published: true } });
  assert.deepEqual(errors, []);
});

test('store texts that look like markup show as text on cards, banner, game page, checkout, library and orders', async () => {
  const { page, errors, context } = await signedIn(bareShell, { email: 'kai@zuvo.test', name: 'ไก่' });
  const title = hostile('title');
  const cover = await picture(bare, bareOwner);
  const extra = { tagline: hostile('tagline'), description: hostile('description'), cover_id: cover, sort: 0 };
  await createGame(bare, bareOwner, { id: 'evil-free', title, price_lifetime: 0, ...extra });
  await createGame(bare, bareOwner, { id: 'evil-paid', title, price_lifetime: 10, ...extra });
  await order(page, 'evil-paid');

  await page.click('[data-nav=store]');
  await page.locator('.card[data-game="evil-paid"]').waitFor();
  assert.equal(await page.locator('.card[data-game="evil-paid"] h3').textContent(), title);
  assert.equal(await page.locator('.card[data-game="evil-paid"] .one-line').textContent(), hostile('tagline'));
  assert.equal(await page.locator('.feature .slide h1').first().textContent(), title);

  await pageCall(page, 'app', 'nav', 'game', { id: 'evil-paid' });
  assert.equal(await page.locator('.game-main h1').textContent(), title);
  assert.equal(await page.locator('.buy-head h2').textContent(), title);
  assert.equal(await page.locator('.desc').textContent(), hostile('description'));
  await page.click('[data-buy]');
  assert.equal(await page.locator('.checkout h3').textContent(), title);
  assert.equal(await page.locator('.pay-side b').textContent(), hostile('name'));
  await page.keyboard.press('Escape');

  await pageCall(page, 'app', 'nav', 'game', { id: 'evil-free' });
  await page.click('[data-claim]');
  await page.locator('[data-library]').waitFor();
  await page.click('[data-library]');
  assert.equal(await page.locator('.lib-row[data-row="evil-free"] h3').textContent(), title);
  await page.click('[data-nav=orders]');
  assert.equal(await page.locator('.table .tr b').first().textContent(), title);

  assert.equal(await page.evaluate(() => window.pwned), undefined, 'no script from the store ran');
  assert.equal(await page.locator('img[src=x]').count(), 0, 'no markup from the store was made');
  assert.deepEqual(errors, []);
  await context.close();
});
