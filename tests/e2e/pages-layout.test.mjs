// The pages' layout with the longest and most hostile titles the store accepts, at the
// window's size: boxes that do not overlap or run out of their parents, covers that line up,
// a banner whose text stays clear of its edges and dots, and back-office counts that agree
// with what is listed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageCall, screenshot, until } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, createGame, placeOrder, signIn, tinyPng } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
// 80 characters each: the most a title may hold.
const LONG_THAI = 'ตำนานนักรบแห่งสายน้ำเจ้าพระยากับการผจญภัยครั้งยิ่งใหญ่ในดินแดนมหัศจรรย์ของสยามประเทศ'.slice(0, 80);
const LONG_WORD = `<img src=x onerror="window.pwned=1">${'M'.repeat(44)}`;
const contextOptions = { bypassCSP: true }; // pictures come from the test store's own port

let browser;
let store;
let devshell;
let owner;
let page;
let errors;

before(async () => {
  assert.equal([...LONG_THAI].length, 80);
  assert.equal([...LONG_WORD].length, 80);
  store = await startStore({ admins: [OWNER], settings: { google: 'on', promptpay_id: '0812345678', promptpay_name: 'ร้านทดสอบ' } });
  owner = await signIn(store, OWNER);
  const cover = (await api(store, '/api/admin/images', { token: owner.token, body: { data_b64: tinyPng.toString('base64') } })).body.id;
  const games = [
    { id: 'long-thai', title: LONG_THAI, tagline: LONG_THAI, cover_id: cover, price_lifetime: 120 },
    { id: 'short-a', title: 'Koi', cover_id: cover, price_lifetime: 59 },
    { id: 'long-word', title: LONG_WORD, tagline: LONG_WORD, cover_id: cover, price_lifetime: 0 },
    { id: 'short-b', title: 'Naga', cover_id: cover, price_lifetime: 99 },
    { id: 'no-cover', title: LONG_THAI, price_lifetime: 0 },
  ];
  for (const [sort, game] of games.entries()) await createGame(store, owner.token, { ...game, sort });
  await api(store, '/api/claim', { token: owner.token, body: { game_id: 'no-cover' } });
  assert.equal((await placeOrder(store, owner.token, 'long-thai')).status, 200);

  devshell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
  ({ page, errors } = await openLauncher(browser, devshell, { contextOptions }));
  await page.click('[data-google]');
  await signInThroughStore(browser, devshell, { email: OWNER, name: 'เจ้าของร้าน', password: store.adminPassword });
  await page.locator('.shell').waitFor();
});

after(async () => {
  await browser?.close();
  await devshell?.stop();
  await store?.stop();
});

// Rectangles of every element that matches, as plain objects.
const boxes = (selector) => page.locator(selector).evaluateAll((els) => els.map((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}));
// Whether an entrance animation is still running or waiting for its turn (a card waiting
// out its delay stands still, away from where it ends); the banner's endless ones don't count.
const entering = () => page.evaluate(() => document.getAnimations()
  .some((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity));
// The rectangles once the page has stopped moving (covers load and the grid reflows after the
// first card shows, cards pop in one after another): no entrance animation left, and two
// reads a frame apart that agree, with `count` elements.
async function settledBoxes(selector, count) {
  let last = '';
  return until(async () => {
    if (await entering()) return false;
    const now = await boxes(selector);
    const same = now.length === count && JSON.stringify(now) === last;
    last = JSON.stringify(now);
    return same && now;
  }, { what: `${selector} to settle` });
}
const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

// Every element under `inner` (scoped to each `outer`) stays inside its `outer` box.
async function assertContained(outer, inner) {
  const escapes = await page.locator(outer).evaluateAll((parents, inner) => parents.flatMap((parent) => {
    const p = parent.getBoundingClientRect();
    return [...parent.querySelectorAll(inner)].filter((child) => {
      const c = child.getBoundingClientRect();
      if (!c.width && !c.height) return false; // not drawn
      return c.left < p.left - 0.5 || c.right > p.right + 0.5 || c.top < p.top - 0.5 || c.bottom > p.bottom + 0.5;
    }).map((child) => `${child.className || child.tagName}: ${child.textContent.slice(0, 30)}`);
  }), inner);
  assert.deepEqual(escapes, [], `inside ${outer}`);
}

test('shop: cards keep apart, covers line up whatever the title, the banner text stays clear of its edges and dots', async () => {
  await pageCall(page, 'app', 'nav', 'store');
  const cards = await settledBoxes('.grid.games .card', 5);
  const covers = await settledBoxes('.grid.games .card .cover', 5);
  for (let i = 0; i < cards.length; i++) {
    for (let j = i + 1; j < cards.length; j++) assert.ok(!overlap(cards[i], cards[j]), `cards ${i} and ${j} overlap`);
    assert.ok(Math.abs(covers[i].top - cards[i].top) <= 1.5, `card ${i}'s cover sits at its top`);
  }
  const rowTops = new Set(cards.map((card) => Math.round(card.top)));
  assert.ok(rowTops.size < cards.length, 'several cards share a row');
  await assertContained('.grid.games .card', '.card-body > *');
  await screenshot(page, 'layout-shop.png');

  const slides = await page.locator('.feature .slide').count();
  assert.equal(slides, 4);
  for (let n = 0; n < slides; n++) {
    await page.click(`.feature [data-dot="${n}"]`);
    const on = `.feature .slide:nth-child(${n + 1}).on`;
    await page.locator(on).waitFor();
    const [feature] = await boxes('.feature');
    const [kicker] = await boxes(`${on} .kicker`);
    const [title] = await boxes(`${on} h1`);
    const [button] = await boxes(`${on} .btn`);
    const [dots] = await boxes('.feature .dots');
    const [art] = await boxes(`${on} .art-cover`);
    assert.ok(kicker.top >= feature.top + 12, `slide ${n}: the kicker keeps off the top edge`);
    assert.ok(button.bottom <= dots.top - 8, `slide ${n}: the button keeps off the dots`);
    assert.ok(title.right <= art.left, `slide ${n}: the title stays left of the cover`);
    await assertContained(on, '.slide-text > *');
  }
  await page.click('.feature [data-dot="0"]');
  await screenshot(page, 'layout-banner.png');
});

test('game page: the waiting note stands apart from what follows, the heading stays in its panel', async () => {
  await pageCall(page, 'app', 'nav', 'game', { id: 'long-thai' });
  const note = page.locator('.buy .note.info');
  await note.waitFor();
  const gap = await note.evaluate((el) => el.nextElementSibling.getBoundingClientRect().top - el.getBoundingClientRect().bottom);
  assert.ok(gap >= 8, `gap below the note: ${gap}`);
  await assertContained('.buy', '*');
  await assertContained('.game-main', 'h1, .lead');
  await screenshot(page, 'layout-game.png');

  // At 1040 px or less the page is one column: the buy panel comes below the game's text.
  await page.setViewportSize({ width: 1000, height: 760 });
  try {
    await until(async () => {
      const [main] = await boxes('.game-main');
      const [buy] = await boxes('.buy');
      return buy.top >= main.bottom - 1;
    }, { what: 'the buy panel below the text at 1000 px' });
    await assertContained('.buy', '*');
    await screenshot(page, 'layout-game-narrow.png');
  } finally {
    await page.setViewportSize({ width: 1180, height: 760 });
  }
});

test('library: a blank thumbnail cover shows its initial unclipped, rows keep their texts inside', async () => {
  await pageCall(page, 'app', 'nav', 'library');
  const thumb = page.locator('.lib-row[data-row="no-cover"] .cover.thumb.blank');
  await thumb.waitFor();
  assert.equal(await thumb.textContent(), 'ตำ', 'the first consonant with its vowel');
  assert.ok(await thumb.evaluate((el) => el.scrollHeight <= el.clientHeight && el.scrollWidth <= el.clientWidth), 'nothing clipped');
  await assertContained('.lib-row', '.lib-info, .lib-info > *');
  await screenshot(page, 'layout-library.png');
});

test('back office: long titles end before the price column, the pending count follows the slips listed, one label style', async () => {
  await pageCall(page, 'app', 'nav', 'admin', { tab: 'games' });
  await page.locator('.tr.g-cols.link').first().waitFor();
  const clipped = await page.locator('.tr.g-cols.link').evaluateAll((rows) => rows.map((row) => {
    const title = row.querySelector('b.one-line');
    const price = row.children[2].getBoundingClientRect();
    return { ends: title.getBoundingClientRect().right <= price.left, ellipsis: title.scrollWidth > title.clientWidth };
  }));
  assert.ok(clipped.every((row) => row.ends), 'every title ends before the price column');
  assert.ok(clipped.some((row) => row.ellipsis), 'a long title is cut with an ellipsis');
  await screenshot(page, 'layout-admin-games.png');

  // Two more slips arrive after the launcher last counted them.
  assert.equal(await page.locator('[data-nav=admin] .badge').textContent(), '1');
  for (const id of ['short-a', 'short-b']) assert.equal((await placeOrder(store, owner.token, id)).status, 200);
  await pageCall(page, 'app', 'nav', 'admin', { tab: 'orders' });
  await until(async () => (await page.locator('.slip-card').count()) === 3, { what: 'three slips' });
  await until(async () => (await page.locator('.subtabs [data-tab=orders] .badge').textContent()) === '3', { what: 'the tab count' });
  assert.equal(await page.locator('[data-nav=admin] .badge').textContent(), '3');

  await pageCall(page, 'app', 'nav', 'admin', { tab: 'launcher' });
  const notes = page.locator('[data-notes]');
  await notes.waitFor();
  // The label's own text as every other field shows it.
  const labelStyle = (el) => {
    const label = el.matches('.field > span') ? el : el.closest('.field').firstElementChild;
    const s = getComputedStyle(label);
    return [label.tagName, s.fontSize, s.fontWeight, s.color, s.display, s.marginBottom].join(' ');
  };
  const notesLabel = await notes.evaluate(labelStyle);
  await pageCall(page, 'app', 'nav', 'admin', { tab: 'games', edit: 'short-a' });
  const other = page.locator('.field > span').first();
  await other.waitFor();
  assert.equal(notesLabel, await other.evaluate(labelStyle));

  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.deepEqual(errors, []);
});
