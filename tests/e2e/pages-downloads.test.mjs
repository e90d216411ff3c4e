// Game downloads in a line, through the real store and the devshell, behind a proxy that
// shapes downloads to a slow line's rate: one runs at a time and the others wait, the
// downloads page reorders, pauses, continues and cancels them, the order survives a restart
// of the launcher, the side bar counts them on every page, the speed line reads what the
// line gives, and the speed limit holds a download to the rate set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { gameArchive, publishBuild } from './lib/builds.mjs';
import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { libraryHelpers } from './lib/library.mjs';
import { openLauncher, pageCall, screenshot, until } from './lib/pages.mjs';
import { startShapedProxy } from './lib/shaped-proxy.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { createGame, signIn } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
const MiB = 1024 * 1024;
const GAMES = {
  'queue-one': 'ดาวเคราะห์ลอยฟ้า', 'queue-two': 'Moon Garden', 'queue-three': 'แมวนักสำรวจ', 'limit-game': 'Slow River', 'not-mine': 'ของคนอื่น',
};
let browser, store, shell, owner, work, page, errors, proxy, configDir;

const { row, rowLine, request, openLibrary } = libraryHelpers(() => page);
const call = (method, ...args) => page.evaluate(([m, a]) => window.zuvo.call(m, a), [method, args]);
const downloads = () => call('Downloads');
const dlRow = (id) => page.locator(`[data-dl-row="${id}"]`);

async function openShell() {
  shell = await startDevshell({ server: proxy.url, configDir });
  ({ page, errors } = await openLauncher(browser, shell, { contextOptions: { bypassCSP: true } }));
}

// Each test starts with nothing queued, whatever the one before left.
async function cancelAll() {
  for (const id of (await downloads()).order) await call('CancelDownload', id).catch(() => {});
  await until(async () => (await downloads()).order.length === 0, { what: 'an empty line' });
}

async function openDownloads() {
  await pageCall(page, 'app', 'nav', 'downloads');
  await page.locator('#page .dl-settings').waitFor();
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'zuvo-downloads-'));
  configDir = await mkdtemp(join(tmpdir(), 'zuvo-config-'));
  store = await startStore({ admins: [OWNER] });
  proxy = await startShapedProxy(store.url, { rate: 1.5 * MiB });
  browser = await launchBrowser();
  owner = (await signIn(store, OWNER)).token;
  for (const [id, title] of Object.entries(GAMES)) {
    await createGame(store, owner, { id, title, price_lifetime: 0 });
    const padding = id === 'limit-game' ? 24 * MiB : 8 * MiB;
    await publishBuild(store, owner, id, await gameArchive(work, { padding }));
  }
  await openShell();
  await page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: 'fah@zuvo.test', name: 'ฟ้า' });
  await page.locator('.shell').waitFor();
  for (const id of Object.keys(GAMES)) if (id !== 'not-mine') await request('POST', '/api/claim', { game_id: id });
});

after(async () => {
  await browser?.close();
  await shell?.stop();
  await proxy?.close();
  await store?.stop();
  for (const folder of [work, configDir]) if (folder) await rm(folder, { recursive: true, force: true });
});

test('the figures a download shows: how much of how much, the speed, and the time left in steps that do not flicker', async () => {
  const figures = await page.evaluate(async () => {
    const d = await import('/js/downloads.js');
    const MiB = 1024 * 1024;
    return {
      amounts: [[0, 6.4 * MiB], [2.25 * MiB, 6.4 * MiB], [50 * MiB, 1200 * MiB], [3 * MiB, -1]].map(([a, b]) => d.amountText(a, b)),
      speeds: [0, 512, 300 * 1024, 1.44 * MiB].map(d.speedText),
      left: [-1, 0, 3, 41, 59.5, 61, 600, 3599, 3600, 5000].map(d.timeLeftText),
    };
  });
  assert.deepEqual(figures.amounts, ['0.0 จาก 6.4 MB', '2.3 จาก 6.4 MB', '50 จาก 1,200 MB', '3.0 MB']);
  assert.deepEqual(figures.speeds, ['', '1 KB/s', '300 KB/s', '1.4 MB/s']);
  assert.deepEqual(figures.left, ['', 'เหลืออีก 5 วินาที', 'เหลืออีก 5 วินาที', 'เหลืออีก 45 วินาที', 'เหลืออีก 1 นาที',
    'เหลืออีก 2 นาที', 'เหลืออีก 10 นาที', 'เหลืออีก 1 ชม.', 'เหลืออีก 1 ชม.', 'เหลืออีก 1 ชม. 24 นาที']);
});

test('three installs wait in a line, the page reorders them, the side bar counts them on another page, and a restart keeps the line', async (t) => {
  proxy.rate = 1.5 * MiB;
  await openLibrary();
  for (const id of ['queue-one', 'queue-two', 'queue-three']) {
    await row(id).locator('[data-install]').click();
    await row(id).locator('.task').waitFor();
  }
  let d = await downloads();
  assert.deepEqual(d.order, ['queue-one', 'queue-two', 'queue-three']);
  assert.deepEqual(d.running, ['queue-one'], 'one download at a time');
  assert.equal(await row('queue-two').locator('.task-label').innerText(), 'รอคิว …');

  await openDownloads();
  assert.equal(await dlRow('queue-one').getAttribute('data-dl-kind'), 'running');
  assert.match(await dlRow('queue-two').locator('.lib-info .small').innerText(), /^รอคิว ลำดับที่ 1/);
  assert.equal(await dlRow('queue-two').locator('[data-dl-top]').count(), 0, 'the first in line is at the top already');
  await dlRow('queue-three').locator('[data-dl-top]').click();
  await until(async () => (await downloads()).order.join() === 'queue-one,queue-three,queue-two', { what: 'the new order' });
  await until(async () => /ลำดับที่ 1/.test(await dlRow('queue-three').innerText()), { what: 'the page shows the new order' });
  const ids = await page.locator('[data-dl-row]').evaluateAll((rows) => rows.map((r) => r.dataset.dlRow));
  assert.deepEqual(ids, ['queue-one', 'queue-three', 'queue-two']);

  // The running row's figures: "x จาก y MB", a speed near the line's rate and a time left.
  await until(async () => (await dlRow('queue-one').locator('.task-speed').innerText()) !== '', { what: 'the speed line' });
  const amount = await dlRow('queue-one').locator('.task-amount').innerText();
  assert.match(amount, /^\d+(\.\d)? จาก 8\.\d MB$/);
  const speed = await dlRow('queue-one').locator('.task-speed').innerText();
  t.diagnostic(`speed line "${speed}", the line shaped to ${proxy.rate} B/s`);
  const [, number, unit] = /^([\d.]+) (KB|MB)\/s$/.exec(speed) ?? [];
  assert.ok(number, `speed: ${speed}`);
  const shown = Number(number) * (unit === 'MB' ? MiB : 1024);
  // Against what the line really gave over the same span, up to five seconds (a busy machine
  // holds the shaping proxy itself below its rate), and never above the rate.
  const span = Math.min(5000, Date.now() - proxy.downloads.at(-1).at); // the launcher's own window
  const line = proxy.rateOver(span);
  t.diagnostic(`the line gave ${Math.round(line)} B/s over the last ${span} ms`);
  assert.ok(Math.abs(shown - line) <= 0.3 * line, `speed ${speed} for a line that gave ${Math.round(line)} B/s`);
  assert.ok(shown <= 1.15 * proxy.rate, `speed ${speed} above the line's rate ${proxy.rate} B/s`);
  assert.match(await dlRow('queue-one').locator('.task-left').innerText(), /^เหลืออีก \d+ (วินาที|นาที)$/);

  for (const [width, height] of [[1180, 760], [1000, 700]]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(400);
    await screenshot(page, `downloads-${width}x${height}.png`);
  }

  // On another page the side bar says what runs and waits, and how far they all are.
  await pageCall(page, 'app', 'nav', 'store');
  const side = page.locator('.dl-slot');
  await side.waitFor();
  assert.equal(await side.locator('.dl-words').innerText(), 'กำลังโหลด 1 · รอคิว 2');
  assert.match(await side.locator('.dl-percent').innerText(), /^\d+%$/);
  assert.equal(await page.locator('[data-nav="downloads"] .badge').innerText(), '3');
  const before = Number((await side.locator('.dl-percent').innerText()).replace('%', ''));
  await until(async () => Number((await side.locator('.dl-percent').innerText()).replace('%', '')) > before, { what: 'the overall progress grows' });
  const taskbar = (await shell.notices()).progress;
  assert.ok(taskbar > 0 && taskbar < 1, `the taskbar's progress: ${taskbar}`);
  for (const [width, height] of [[1000, 700], [1180, 760]]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    await screenshot(page, `downloads-side-${width}x${height}.png`);
  }

  // The launcher closes in the middle of a download: the line is there at the next start,
  // and the download that ran goes on from the bytes it had.
  const atClose = await downloads();
  assert.equal(atClose.order.length, atClose.order[0] === 'queue-one' ? 3 : 2, JSON.stringify(atClose));
  proxy.downloads = [];
  await page.context().close();
  await shell.stop();
  await openShell();
  await page.locator('.shell').waitFor();
  d = await until(async () => {
    const now = await downloads();
    return now.running.length ? now : null;
  }, { what: 'the line after the restart' });
  assert.deepEqual(d.order, atClose.order);
  assert.deepEqual(d.running, [atClose.order[0]]);
  await openLibrary();
  await until(async () => (await rowLine('queue-two')) === 'ติดตั้งแล้ว v1.0.0', { what: 'all three installed', timeout: 90_000 });
  for (const id of ['queue-one', 'queue-three']) assert.equal(await rowLine(id), 'ติดตั้งแล้ว v1.0.0');
  assert.deepEqual(proxy.downloads.map((x) => x.id), atClose.order, 'after the restart they ran in the saved order');
  assert.match(proxy.downloads[0].range, /^bytes=[1-9]\d*-$/, 'the one that ran continued from what it had');
  assert.deepEqual((await downloads()).order, []);
  assert.deepEqual(errors, []);
});

// The rate the launcher's own progress reports over `seconds`, from the page's task events.
async function measuredRate(id, seconds) {
  const start = await page.evaluate((key) => window.heardLast[key], id);
  await page.waitForTimeout(seconds * 1000);
  const end = await page.evaluate((key) => window.heardLast[key], id);
  return (end.done - start.done) / ((end.at - start.at) / 1000);
}

test('a failed download does not stop the line; the speed limit holds a running download to the rate set, and a new rate takes without starting over; cancel leaves nothing', async (t) => {
  proxy.rate = 0; // the line is as fast as the machine
  await cancelAll();
  await openDownloads();
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    window.heardLast = {};
    app.onTask((t) => { if (!t.finished) window.heardLast[t.id] = { done: t.done, at: performance.now() }; });
  });
  // The limit, set on the page: 400 KB/s.
  await page.locator('[data-dl-limit-on]').check();
  await page.locator('[data-dl-limit]').fill('400');
  await page.locator('[data-dl-unit]').selectOption('kb');
  await page.locator('[data-dl-save]').click();
  await page.locator('#toasts .toast.ok', { hasText: 'จำกัดความเร็วที่ 400 KB/s แล้ว' }).waitFor();
  assert.equal((await downloads()).speed_limit, 400_000);

  proxy.downloads = [];
  const refused = call('Install', 'not-mine'); // the store refuses it: the line goes on
  await refused;
  await call('Install', 'limit-game');
  await until(async () => (await downloads()).running.join() === 'limit-game', { what: 'the next download runs after a failed one' });
  await dlRow('limit-game').locator('[data-task]').waitFor();
  await page.waitForTimeout(2000); // past the first blocks the socket's buffers took at once
  const limited = await measuredRate('limit-game', 10);
  t.diagnostic(`limit 400000 B/s: ${Math.round(limited)} B/s over 10 s`);
  assert.ok(Math.abs(limited - 400_000) <= 0.15 * 400_000, `measured ${Math.round(limited)} B/s for a limit of 400000 B/s`);

  // A faster limit, while it runs: no new request, and the rate follows.
  await call('SetDownloadSettings', 1, 1_000_000);
  await page.waitForTimeout(1500);
  const faster = await measuredRate('limit-game', 6);
  t.diagnostic(`limit 1000000 B/s: ${Math.round(faster)} B/s over 6 s`);
  assert.ok(Math.abs(faster - 1_000_000) <= 0.15 * 1_000_000, `measured ${Math.round(faster)} B/s for a limit of 1000000 B/s`);
  assert.deepEqual(proxy.downloads.map((x) => x.id), ['not-mine', 'limit-game'], 'the download was not started again');

  // Cancel from the page: the row goes, and nothing is left to continue.
  await dlRow('limit-game').locator('[data-dl-cancel]').click();
  await until(async () => (await dlRow('limit-game').count()) === 0, { what: 'the cancelled row goes' });
  assert.deepEqual(await call('PausedInstalls'), {});
  assert.deepEqual((await downloads()).order, []);
  await call('SetDownloadSettings', 1, 0);
  assert.deepEqual(errors, []);
});

test('the finished toast names the game; with the window behind others the desktop is told too, and its click brings the game\'s row', async () => {
  proxy.rate = 0;
  await cancelAll();
  await pageCall(page, 'app', 'nav', 'store');
  // In front: the toast alone.
  await call('Uninstall', 'queue-one');
  await call('Install', 'queue-one');
  await page.locator('#toasts .toast.ok', { hasText: `ติดตั้ง ${GAMES['queue-one']} เสร็จแล้ว กดเล่นได้เลย` }).waitFor({ timeout: 60_000 });
  assert.deepEqual((await shell.notices()).notices, []);

  // Behind other windows: a notice for the desktop as well, naming the game.
  await shell.setFront(false);
  await call('Uninstall', 'queue-two');
  await call('Install', 'queue-two');
  await page.locator('#toasts .toast.ok', { hasText: `ติดตั้ง ${GAMES['queue-two']} เสร็จแล้ว` }).waitFor({ timeout: 60_000 });
  const { notices, progress } = await until(async () => {
    const now = await shell.notices();
    return now.notices.length ? now : null;
  }, { what: 'the desktop notice' });
  assert.deepEqual(notices, [{ tag: 'queue-two', title: `ติดตั้ง ${GAMES['queue-two']} เสร็จแล้ว`, body: 'กดเพื่อเปิด Zuvo แล้วเล่นได้เลย' }]);
  assert.equal(progress, null, 'no download runs: the taskbar shows no progress');

  const raised = await shell.raises();
  await shell.clickNotice(0);
  await until(async () => (await shell.raises()) > raised, { what: 'the window raised' });
  await page.locator('.lib-row.fresh[data-row="queue-two"]').waitFor();
  await shell.setFront(true);

  // A game id the pages could not have meant is refused in words.
  const bad = await page.evaluate(() => window.zuvo.call('NotifyInstalled', ['Not An Id', 'x']).then(() => '', (e) => String(e)));
  assert.equal(bad, 'bad game id');
  assert.deepEqual(errors, []);
});
