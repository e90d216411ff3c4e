// Finding games in Chromium against a real zuvo-store of a thousand games: the shop's search
// as the player types (case, accents and Thai marks forgiven), its filters alone and together,
// Ctrl+F, the empty result; the library's search, its order by name and by size on disk, with
// each installed game's size; screenshots at the window's two sizes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { gameArchive, publishBuild } from './lib/builds.mjs';
import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageCall, screenshot, until } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, createGame, signIn, tinyPng } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';

let browser;
let store;
let shell;
let player; // {page, errors, context}
let owner;
let work;

// Nine hundred and ninety-six numbered games, a tenth of them apps, a third each free, paid
// and not yet on sale; and four named ones with the marks a search has to forgive.
const named = [
  { id: 'tuk-tuk', title: 'ตุ๊กตุ๊ก แรลลี่', kind: 'game', price_lifetime: 0 },
  { id: 'cafe-racer', title: 'Café Racer', kind: 'game', price_lifetime: 99 },
  { id: 'waterfall', title: 'น้ำตกมรกต', kind: 'app', price_lifetime: 0 },
  { id: 'lantern', title: 'LANTERN Koi', kind: 'game', price_lifetime: 159 },
];
const numbered = Array.from({ length: 996 }, (_, i) => ({
  id: `n-${String(i).padStart(3, '0')}`,
  title: `เกมทดสอบ ${i}`,
  kind: i % 10 === 0 ? 'app' : 'game',
  price_lifetime: [0, 50, null][i % 3],
}));
const claimed = ['tuk-tuk', 'waterfall', 'n-003', 'n-030'];

const visibleTitles = (page) => page.locator('#page .card').evaluateAll((cards) => cards
  .filter((card) => !card.closest('[hidden]'))
  .map((card) => card.querySelector('h3').textContent));
const counts = (page) => page.locator('#page .shelf').evaluateAll((shelves) => shelves
  .filter((shelf) => !shelf.hidden)
  .map((shelf) => shelf.querySelector('.section-title').innerText.replace(/\s+/g, ' ').trim()));

async function search(page, text) {
  await page.fill('[data-search]', text);
}

// Every test starts from the whole shop, whatever the one before it left.
async function wholeShop(page) {
  await search(page, '');
  for (const filter of ['kind', 'price', 'owned']) await page.click(`[data-filter="${filter}"][data-value="all"]`);
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'zuvo-find-'));
  store = await startStore({ admins: [OWNER], settings: { google: 'on' } });
  owner = (await signIn(store, OWNER)).token;
  // The one game with a cover makes the banner, which a search puts aside.
  const cover = (await api(store, '/api/admin/images', { token: owner, body: { data_b64: tinyPng.toString('base64') } })).body.id;
  const all = [...named.map((g) => (g.id === 'lantern' ? { ...g, cover_id: cover } : g)), ...numbered];
  for (let i = 0; i < all.length; i += 25) {
    await Promise.all(all.slice(i, i + 25).map((game, j) => createGame(store, owner, { ...game, sort: i + j })));
  }
  shell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
  player = await openLauncher(browser, shell, { contextOptions: { bypassCSP: true } });
  await player.page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: 'ploy@zuvo.test', name: 'พลอย' });
  await player.page.locator('#page .card:not(.skel-card)').first().waitFor();
  for (const id of claimed) {
    await player.page.evaluate((id) => window.zuvo.call('Request', ['POST', '/api/claim', { game_id: id }]), id);
  }
  await player.page.reload();
  await player.page.locator('#page .card:not(.skel-card)').first().waitFor();
});

after(async () => {
  await browser?.close();
  await shell?.stop();
  await store?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

test('the shop search narrows a thousand games as the player types, forgiving case, accents and Thai marks', async () => {
  const { page, errors } = player;
  assert.deepEqual(await counts(page), ['เกม 899 เกม', 'แอพสำหรับไลฟ์ 101 แอพ']);
  assert.equal(await page.locator('#page .feature .slide h1').innerText(), 'LANTERN Koi');

  // Typed one key at a time: every key narrows what the last one left.
  await page.locator('[data-search]').pressSequentially('ทดสอบ 99');
  assert.deepEqual(await visibleTitles(page), ['เกมทดสอบ 99', 'เกมทดสอบ 991', 'เกมทดสอบ 992', 'เกมทดสอบ 993', 'เกมทดสอบ 994', 'เกมทดสอบ 995', 'เกมทดสอบ 990']);
  assert.deepEqual(await counts(page), ['เกม 6 จาก 899 เกม', 'แอพสำหรับไลฟ์ 1 จาก 101 แอพ']);
  assert.equal(await page.locator('#page .feature').isHidden(), true, 'the banner steps aside for the results');

  const cases = [
    ['ตุกตุก', ['ตุ๊กตุ๊ก แรลลี่']], // tone marks and short vowels left out
    ['ตกตก แรลล', ['ตุ๊กตุ๊ก แรลลี่']],
    ['นำตก', ['น้ำตกมรกต']], // sara am typed without its tone mark
    ['CAFE', ['Café Racer']],
    ['lantern koi', ['LANTERN Koi']],
    ['  lantern   KOI ', ['LANTERN Koi']],
  ];
  for (const [query, titles] of cases) {
    await search(page, query);
    assert.deepEqual(await visibleTitles(page), titles, query);
  }
  // A digit typed after others narrows a thousand to a hundred and one.
  await search(page, 'ทดสอบ 5');
  assert.deepEqual(await counts(page), ['เกม 100 จาก 899 เกม', 'แอพสำหรับไลฟ์ 11 จาก 101 แอพ']);

  // Escape clears the search: everything is back, counts as they were.
  await page.press('[data-search]', 'Escape');
  assert.equal((await visibleTitles(page)).length, 1000);
  assert.deepEqual(await counts(page), ['เกม 899 เกม', 'แอพสำหรับไลฟ์ 101 แอพ']);
  assert.equal(await page.locator('#page .feature').isVisible(), true);
  assert.deepEqual(errors, []);
});

test('filters: games or apps, free or paid, owned or not, alone, together and with a search', async () => {
  const { page, errors } = player;
  const pick = (filter, value) => page.click(`[data-filter="${filter}"][data-value="${value}"]`);
  await wholeShop(page);

  await pick('kind', 'app');
  assert.deepEqual(await counts(page), ['แอพสำหรับไลฟ์ 101 แอพ']);
  await pick('price', 'free');
  // Apps are the numbers ending in 0; free ones the multiples of 3 among them, and the waterfall.
  assert.deepEqual(await counts(page), ['แอพสำหรับไลฟ์ 35 จาก 101 แอพ']);
  await pick('owned', 'owned');
  assert.deepEqual(await visibleTitles(page), ['น้ำตกมรกต', 'เกมทดสอบ 30']);
  await pick('kind', 'all');
  assert.deepEqual(await visibleTitles(page), ['ตุ๊กตุ๊ก แรลลี่', 'เกมทดสอบ 3', 'น้ำตกมรกต', 'เกมทดสอบ 30']);
  assert.equal(await page.locator('[data-filter="kind"][aria-pressed="true"]').getAttribute('data-value'), 'all');

  // Paid means on sale at a price: free games and games not yet on sale are out.
  await pick('owned', 'not');
  await pick('price', 'paid');
  await search(page, 'a');
  assert.deepEqual(await visibleTitles(page), ['Café Racer', 'LANTERN Koi']);
  await pick('owned', 'owned');
  assert.equal(await page.locator('#page [data-nothing] h3').innerText(), 'ไม่พบเกมที่ชื่อตรงกับ “a”');
  await search(page, '');
  assert.match(await page.locator('#page [data-nothing] h3').innerText(), /ไม่มีเกมที่ตรงกับตัวกรองนี้/);

  for (const filter of ['kind', 'price', 'owned']) await pick(filter, 'all');
  assert.equal(await page.locator('#page [data-nothing]').count(), 0);
  assert.equal((await visibleTitles(page)).length, 1000);
  assert.deepEqual(errors, []);
});

test('a search that finds nothing says so with the text as typed; Ctrl+F reaches the search from anywhere on the shop', async () => {
  const { page, errors } = player;
  await wholeShop(page);
  await search(page, '<img src=x onerror="window.pwned=1">');
  assert.equal(await page.locator('#page [data-nothing] h3').innerText(), 'ไม่พบเกมที่ชื่อตรงกับ “<img src=x onerror="window.pwned=1">”');
  assert.equal(await page.locator('#page [data-nothing] img').count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await search(page, '');

  await page.locator('[data-filter="price"][data-value="free"]').focus();
  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => document.activeElement?.matches('[data-search]')), true);
  await page.keyboard.type('ตุกตุ');
  assert.deepEqual(await visibleTitles(page), ['ตุ๊กตุ๊ก แรลลี่']);

  // Screenshots of the search at the window's size and the smallest it allows.
  await screenshot(page, 'shop-search.png');
  await page.setViewportSize({ width: 1000, height: 700 });
  await search(page, 'ทดสอบ 99');
  await screenshot(page, 'shop-search-1000.png');
  await page.setViewportSize({ width: 1180, height: 760 });
  await search(page, '');
  assert.deepEqual(errors, []);
});

test('the library: each installed game\'s size on disk, search, and the order by name and by size', async () => {
  const { page, errors } = player;
  const MiB = 1024 * 1024;
  // Sizes apart from the order of their titles and of the store, so that each order shows.
  const installedGames = [
    { id: 'zebra', title: 'Zebra Run', padding: 3 * MiB },
    { id: 'bua', title: 'บัวบาน', padding: 1 * MiB },
    { id: 'arrow', title: 'Arrow Quest', padding: 6 * MiB },
  ];
  for (const [i, game] of installedGames.entries()) {
    await createGame(store, owner, { id: game.id, title: game.title, price_lifetime: 0, sort: -10 + i });
    await publishBuild(store, owner, game.id, await gameArchive(work, { padding: game.padding }), '1.0.0');
    await page.evaluate((id) => window.zuvo.call('Request', ['POST', '/api/claim', { game_id: id }]), game.id);
    await page.evaluate((id) => window.zuvo.call('Install', [id]), game.id);
  }
  await until(() => page.evaluate(() => window.zuvo.call('Installed', [])).then((all) => ['zebra', 'bua', 'arrow'].every((id) => all[id])),
    { what: 'three installs', timeout: 60_000 });
  await pageCall(page, 'app', 'nav', 'library');
  await page.locator('#page .lib-row').first().waitFor();

  const rows = () => page.locator('#page .lib-row').evaluateAll((all) => all.map((r) => r.querySelector('h3').textContent));
  const sized = () => page.locator('#page .lib-row').evaluateAll((all) => all
    .map((r) => [r.querySelector('h3').textContent, r.querySelector('[data-size]')?.textContent ?? null]));
  // The store's order first; sizes only for games on this computer, measured from the disk.
  assert.deepEqual(await sized(), [
    ['Zebra Run', 'ใช้พื้นที่ 3.0 MB'], ['บัวบาน', 'ใช้พื้นที่ 1.0 MB'], ['Arrow Quest', 'ใช้พื้นที่ 6.0 MB'],
    ['ตุ๊กตุ๊ก แรลลี่', null], ['น้ำตกมรกต', null], ['เกมทดสอบ 3', null], ['เกมทดสอบ 30', null],
  ]);

  const sortBy = (value) => page.selectOption('[data-sort]', value);
  await sortBy('size');
  assert.deepEqual(await rows(), ['Arrow Quest', 'Zebra Run', 'บัวบาน', 'ตุ๊กตุ๊ก แรลลี่', 'น้ำตกมรกต', 'เกมทดสอบ 3', 'เกมทดสอบ 30']);
  await sortBy('name');
  // Thai in its dictionary order (a leading vowel sorts by the consonant after it), then Latin.
  assert.deepEqual(await rows(), ['เกมทดสอบ 3', 'เกมทดสอบ 30', 'ตุ๊กตุ๊ก แรลลี่', 'น้ำตกมรกต', 'บัวบาน', 'Arrow Quest', 'Zebra Run']);

  // The search keeps the chosen order and forgives marks as the shop's does.
  await page.fill('[data-lib-search]', 'ทดสอบ');
  assert.deepEqual(await rows(), ['เกมทดสอบ 3', 'เกมทดสอบ 30']);
  await page.fill('[data-lib-search]', 'บวบาน');
  assert.deepEqual(await rows(), ['บัวบาน']);
  await page.fill('[data-lib-search]', '<b>ไม่มี');
  assert.equal(await page.locator('#page [data-lib-nothing] h3').innerText(), 'ไม่พบเกมในคลังที่ชื่อตรงกับ “<b>ไม่มี”');
  assert.equal(await page.locator('#page [data-lib-nothing] b').count(), 0);

  // Search and order stay through a redraw of the page, as after an install.
  await page.fill('[data-lib-search]', 'a');
  await sortBy('size');
  await pageCall(page, 'app', 'nav', 'library');
  await page.locator('#page .lib-row').first().waitFor();
  assert.equal(await page.inputValue('[data-lib-search]'), 'a');
  assert.equal(await page.inputValue('[data-sort]'), 'size');
  assert.deepEqual(await rows(), ['Arrow Quest', 'Zebra Run']);
  await page.fill('[data-lib-search]', '');
  await screenshot(page, 'library-sorted.png');
  await page.setViewportSize({ width: 1000, height: 700 });
  await screenshot(page, 'library-sorted-1000.png');
  await page.setViewportSize({ width: 1180, height: 760 });
  assert.deepEqual(errors, []);
});
