// The library's play records in Chromium against a real zuvo-store and the devshell's native
// side: a game that runs shows as playing, its time is recorded when it ends, and the list
// sorts by the last played game and by the time played.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { gameArchive, publishBuild } from './lib/builds.mjs';
import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { libraryHelpers } from './lib/library.mjs';
import { openLauncher, screenshot, until, WINDOW } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { createGame, signIn } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
let browser;
let store;
let shell;
let owner;
let work;
let page;
let errors;

const { row, request, openLibrary } = libraryHelpers(() => page);
const order = () => page.locator('#page .lib-row').evaluateAll((rows) => rows.map((r) => r.dataset.row));
const facts = (id) => row(id).locator('.lib-facts').innerText().catch(() => '');
const playTimes = () => page.evaluate(() => window.zuvo.call('PlayTimes', []));

// Each game's build: a program that runs for as long as the test needs.
const games = [
  { id: 'long-sit', title: 'นั่งนาน', script: '#!/bin/sh\nsleep 3\n' },
  { id: 'quick-look', title: 'Quick Look', script: '#!/bin/sh\nexit 0\n' },
  { id: 'never-opened', title: 'ยังไม่เคยเปิด', script: '#!/bin/sh\nexit 0\n' },
];

async function installFromRow(id) {
  await row(id).locator('[data-install]').click();
  await until(async () => (await row(id).locator('[data-play]').count()) === 1, { what: `${id} installed`, timeout: 60_000 });
}

// Sorting by play reads the records again before it draws: wait for the rows drawn after it.
async function sortBy(value) {
  await page.evaluate(() => { document.querySelector('#page .lib-row').dataset.before = '1'; });
  await page.selectOption('[data-sort]', value);
  await until(async () => (await page.locator('#page .lib-row[data-before]').count()) === 0, { what: `sorted by ${value}` });
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'zuvo-play-'));
  store = await startStore({ admins: [OWNER] });
  shell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
  owner = (await signIn(store, OWNER)).token;
  for (const [i, g] of games.entries()) {
    await createGame(store, owner, { id: g.id, title: g.title, price_lifetime: 0, sort: i + 1 });
    await publishBuild(store, owner, g.id, await gameArchive(work, { script: g.script }), '1.0.0');
  }
  ({ page, errors } = await openLauncher(browser, shell));
  await page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: 'nok@zuvo.test', name: 'นก' });
  await page.locator('.shell').waitFor();
  for (const g of games) await request('POST', '/api/claim', { game_id: g.id });
});

after(async () => {
  await browser?.close();
  await shell?.stop();
  await store?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

test('a game that runs shows as playing; its time is recorded when it ends and the list sorts by it', async () => {
  await openLibrary();
  for (const g of games) await installFromRow(g.id);
  assert.equal(await facts('long-sit'), (await facts('long-sit')).replace(/เล่น/g, ''), 'nothing played yet');

  // Playing: the row says so while the program runs, then when it was played and how long.
  const started = Date.now();
  await row('long-sit').locator('[data-play]').click();
  await until(async () => (await facts('long-sit')).includes('กำลังเล่นอยู่'), { what: 'playing shown' });
  assert.equal((await playTimes())['long-sit'].running, true);
  await until(async () => (await facts('long-sit')).includes('เล่นล่าสุด'), { what: 'the sitting ended', timeout: 20_000 });
  const record = (await playTimes())['long-sit'];
  assert.equal(record.running, false);
  assert.ok(record.played_ms >= 3000 && record.played_ms < 6000, `played ${record.played_ms} ms`);
  assert.ok(record.last_played >= started + 3000 && record.last_played <= Date.now(), 'ended now');
  assert.match(await facts('long-sit'), /เล่นไปแล้ว ไม่ถึง 1 นาที/);

  await row('quick-look').locator('[data-play]').click();
  await until(async () => (await playTimes())['quick-look']?.running === false, { what: 'the quick game ended' });
  await until(async () => /เล่น/.test(await facts('quick-look')), { what: 'the quick game\'s row told' });

  // Recently played first; the game never played keeps its place after them.
  await sortBy('recent');
  assert.deepEqual(await order(), ['quick-look', 'long-sit', 'never-opened']);
  await sortBy('playtime');
  assert.deepEqual(await order(), ['long-sit', 'quick-look', 'never-opened']);
  await sortBy('store');
  assert.deepEqual(await order(), ['long-sit', 'quick-look', 'never-opened']);

  // The records outlive the window: a new launcher reads them from its state file.
  await shell.stop();
  shell = await startDevshell({ server: store.url, configDir: shell.configDir });
  await page.goto(shell.url);
  await page.locator('.shell').waitFor();
  await openLibrary();
  await sortBy('playtime');
  assert.deepEqual(await order(), ['long-sit', 'quick-look', 'never-opened']);
  assert.match(await facts('long-sit'), /เล่นล่าสุด .+เล่นไปแล้ว/s);
  assert.equal(await facts('never-opened'), (await facts('never-opened')).replace(/เล่น/g, ''));

  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(700);
  await screenshot(page, 'library-by-play-time.png');
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForTimeout(300);
  await screenshot(page, 'library-by-play-time-1000.png');
  await page.setViewportSize(WINDOW);
  assert.deepEqual(errors, []);
});
