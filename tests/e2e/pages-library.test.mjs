// The library and orders pages in Chromium against a real zuvo-store and the devshell's
// native side: installs with live progress, play, uninstall with its question, an update
// when the store's build changes, a failed install, an install whose last event beats its
// call, and the orders with their chips, notes and slips.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rm, unlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { gameArchive, publishBuild } from './lib/builds.mjs';
import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { libraryHelpers } from './lib/library.mjs';
import { openLauncher, pageCall, pageState, screenshot, until } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, createGame, signIn, uniqueJpeg } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
let browser;
let store;
let shell;
let owner;
let work;
let page;
let errors;

// The library's picture, taken once its rows show an update, a play button and an install.
async function libraryScreenshot() {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => [...document.querySelectorAll('#page img')].every((img) => img.complete));
  await page.waitForTimeout(700); // the rows' entrance
  await screenshot(page, 'library.png');
}

const { row, rowLine, request, openLibrary } = libraryHelpers(() => page);
const buttons = (id) => row(id).locator('.lib-actions .btn').evaluateAll((all) => all.map((b) => b.innerText.replace(/\s+/g, ' ').trim()));
const lastToast = (kind) => page.locator(`#toasts .toast.${kind}`).last();

// Every task event the page hears, and every text its progress labels show.
function recordProgress() {
  return page.evaluate(async () => {
    const app = await import('/js/app.js');
    window.heard = [];
    window.labels = [];
    app.onTask((t) => window.heard.push(t));
    new MutationObserver(() => {
      for (const label of document.querySelectorAll('.task-label')) {
        if (label.textContent && window.labels.at(-1) !== label.textContent) window.labels.push(label.textContent);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'zuvo-library-'));
  store = await startStore({ demo: true, admins: [OWNER] });
  shell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
  owner = (await signIn(store, OWNER)).token;
  ({ page, errors } = await openLauncher(browser, shell, { contextOptions: { bypassCSP: true } }));
  await page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: 'ton@zuvo.test', name: 'ต้น' });
  await page.locator('.shell').waitFor();
});

after(async () => {
  await browser?.close();
  await shell?.stop();
  await store?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

test('with nothing owned: the empty library with its way to the shop, no listener; no orders', async () => {
  await openLibrary();
  assert.equal(await page.locator('#page .empty h3').textContent(), 'ยังไม่มีเกมในคลัง');
  assert.equal((await page.locator('#page .empty [data-shop]').innerText()).trim(), 'ไปที่ร้านค้า');
  // A finished install heard now raises no toast: nobody listens.
  await shell.emit('task', { id: 'lantern-koi', kind: 'install', phase: 'download', done: 0, total: 0, finished: true });
  await page.click('[data-nav=orders]');
  assert.equal(await page.locator('#page .empty h3').textContent(), 'ยังไม่มีคำสั่งซื้อ');
  assert.equal(await page.locator('#toasts .toast').count(), 0);
  await page.click('[data-nav=library]');
  await page.click('[data-shop]');
  await page.locator('#page .feature').waitFor();
});

test('install with live progress from the store, play, uninstall with its question and the freed size', async () => {
  await createGame(store, owner, { id: 'big-game', title: 'Big Game', price_lifetime: 0, sort: 1 });
  const big = await gameArchive(work, { script: '#!/bin/sh\necho big\nexit 0\n', padding: 96 * 1024 * 1024 });
  await publishBuild(store, owner, 'big-game', big, '2.0.0');
  const bigSize = `${(big.length / 1048576).toFixed(1)} MB`;
  await request('POST', '/api/claim', { game_id: 'big-game' });
  await openLibrary();
  assert.equal(await rowLine('big-game'), 'ยังไม่ได้ติดตั้ง');
  assert.deepEqual(await buttons('big-game'), [`ติดตั้ง ${bigSize}`]);
  await recordProgress();

  // Two presses before the first call answers: the native side refuses the second.
  await page.evaluate(() => {
    const button = document.querySelector('[data-install="big-game"]');
    button.click();
    button.click();
  });
  await lastToast('error').waitFor();
  assert.equal(await lastToast('error').textContent(), 'กำลังโหลดเกมนี้อยู่');
  await lastToast('ok').waitFor({ timeout: 60_000 });
  assert.match(await lastToast('ok').textContent(), /^ติดตั้ง .+ เสร็จแล้ว กดเล่นได้เลย$/);
  await until(async () => (await rowLine('big-game')) === 'ติดตั้งแล้ว v2.0.0', { what: 'the row drawn again' });

  const heard = await page.evaluate(() => window.heard.filter((t) => t.id === 'big-game'));
  assert.ok(heard.some((t) => t.phase === 'download' && !t.finished && t.done > 0 && t.done < t.total), 'progress came while downloading');
  assert.ok(heard.some((t) => t.phase === 'extract'), 'then the extraction');
  const labels = await page.evaluate(() => window.labels);
  assert.ok(labels.some((l) => /^กำลังโหลด \d+%$/.test(l)), `labels: ${labels}`);
  // A download may wait in the queue for a moment before it runs.
  assert.ok(labels.every((l) => /^(กำลัง(โหลด|ติดตั้ง)|รอคิว) (\d+%|…)$/.test(l)), `labels: ${labels}`);
  assert.equal(await row('big-game').locator('.task').count(), 0);
  assert.equal((await pageState(page)).tasks['install:big-game'], undefined);
  assert.deepEqual(await buttons('big-game'), ['เล่น', 'ตรวจสอบไฟล์เกม', 'ถอนการติดตั้ง']);

  // Play: the button rests for 1.5 s after the call.
  const play = row('big-game').locator('[data-play]');
  await play.click();
  await lastToast('ok').filter({ hasText: 'เปิดเกมแล้ว' }).waitFor();
  assert.equal(await play.isDisabled(), true);
  assert.equal(await play.textContent(), 'กำลังเปิด…');
  await page.waitForFunction(() => !document.querySelector('[data-play="big-game"]').disabled);
  assert.equal((await play.innerText()).trim(), 'เล่น');

  // Uninstall: dismissed changes nothing; confirmed frees the space and says how much.
  await row('big-game').locator('[data-remove]').click();
  const question = page.locator('.modal').last();
  await question.locator('[data-ok]').waitFor();
  assert.equal(await question.locator('h3').textContent(), 'ถอนการติดตั้ง Big Game?');
  const body = await question.locator('p.muted').innerText();
  const freed = body.match(/ได้พื้นที่คืน (\d+\.\d MB)/)?.[1];
  assert.ok(freed && Number.parseFloat(freed) >= 96, body);
  assert.match(body, /สิทธิ์เล่นยังอยู่กับบัญชีคุณ/);
  await question.locator('[data-close]').click();
  await page.locator('.modal-wrap').waitFor({ state: 'detached' });
  assert.deepEqual(await buttons('big-game'), ['เล่น', 'ตรวจสอบไฟล์เกม', 'ถอนการติดตั้ง']);

  await row('big-game').locator('[data-remove]').click();
  await page.locator('.modal [data-ok]').last().click();
  await lastToast('ok').filter({ hasText: 'ถอนการติดตั้ง Big Game แล้ว' }).waitFor();
  assert.equal(await lastToast('ok').textContent(), `ถอนการติดตั้ง Big Game แล้ว ได้พื้นที่คืน ${freed}`);
  assert.equal(await rowLine('big-game'), 'ยังไม่ได้ติดตั้ง');
  assert.deepEqual(await buttons('big-game'), [`ติดตั้ง ${bigSize}`]);
  assert.deepEqual(await page.evaluate(() => window.zuvo.call('Installed', [])), {});
  assert.deepEqual(errors, []);
});

test('an update is offered when the store\'s build changes; an install that fails says why and leaves no box', async () => {
  await request('POST', '/api/claim', { game_id: 'tuk-tuk-rush' });
  await openLibrary();
  await row('tuk-tuk-rush').locator('[data-install]').click();
  await lastToast('ok').filter({ hasText: 'เสร็จแล้ว กดเล่นได้เลย' }).waitFor();
  await until(async () => (await rowLine('tuk-tuk-rush')) === 'ติดตั้งแล้ว v1.0.0', { what: 'installed' });

  await publishBuild(store, owner, 'tuk-tuk-rush', await gameArchive(work, { script: '#!/bin/sh\necho tuk\nexit 0\n' }), '1.1.0');
  await openLibrary();
  assert.equal(await rowLine('tuk-tuk-rush'), 'ติดตั้งแล้ว v1.0.0 · มีเวอร์ชันใหม่ v1.1.0');
  assert.equal(await row('tuk-tuk-rush').locator('b.hl').textContent(), 'มีเวอร์ชันใหม่ v1.1.0');
  assert.deepEqual(await buttons('tuk-tuk-rush'), ['อัปเดต', 'เล่น', 'ตรวจสอบไฟล์เกม', 'ถอนการติดตั้ง']);
  await libraryScreenshot();

  // The new build's file and its chunk index go missing at the store: the update fails, the
  // row stays as it was.
  for (const folder of ['builds', 'indexes']) {
    for (const file of await readdir(join(store.dataDir, folder))) {
      if (file.startsWith('tuk-tuk-rush-win-1.1.0-')) await unlink(join(store.dataDir, folder, file));
    }
  }
  const toastsBefore = await page.locator('#toasts .toast.error').count();
  await row('tuk-tuk-rush').locator('[data-install]').click();
  await until(async () => (await page.locator('#toasts .toast.error').count()) > toastsBefore, { what: 'the failure toast' });
  await until(async () => (await row('tuk-tuk-rush').locator('.task').count()) === 0, { what: 'the box gone' });
  assert.equal(await rowLine('tuk-tuk-rush'), 'ติดตั้งแล้ว v1.0.0 · มีเวอร์ชันใหม่ v1.1.0');
  assert.equal((await pageState(page)).tasks['install:tuk-tuk-rush'], undefined);

  // Published again, the update goes through.
  await publishBuild(store, owner, 'tuk-tuk-rush', await gameArchive(work, { script: '#!/bin/sh\necho tuk2\nexit 0\n' }), '1.2.0');
  await openLibrary();
  await row('tuk-tuk-rush').locator('[data-install]').click();
  await until(async () => (await rowLine('tuk-tuk-rush')) === 'ติดตั้งแล้ว v1.2.0', { what: 'updated' });
  assert.deepEqual(await buttons('tuk-tuk-rush'), ['เล่น', 'ตรวจสอบไฟล์เกม', 'ถอนการติดตั้ง']);
  assert.deepEqual(errors, []);
});

test('verify from the row: a clean game says so, a damaged one offers the repair, which puts it right', async () => {
  // tuk-tuk-rush is installed at 1.2.0 by the test before.
  await openLibrary();
  const lists = (await readdir(shell.configDir, { recursive: true })).filter((f) => f.endsWith('tuk-tuk-rush.files.json'));
  assert.equal(lists.length, 1, `lists: ${lists}`);
  const gameFolder = join(shell.configDir, lists[0].replace(/\.files\.json$/, ''));
  await row('tuk-tuk-rush').locator('[data-verify]').click();
  await lastToast('ok').filter({ hasText: 'ไฟล์เกมครบถ้วน' }).waitFor();

  // The game's own save is never reported; the damaged program is, and repair brings it back.
  await writeFile(join(gameFolder, 'save.dat'), 'my save');
  const program = join(gameFolder, 'Game', 'Game.exe');
  const good = await readFile(program, 'utf8');
  await writeFile(program, good.replace('echo', 'ECHO'));
  await row('tuk-tuk-rush').locator('[data-verify]').click();
  const question = page.locator('.modal').last();
  await question.locator('[data-ok]').waitFor();
  assert.equal(await question.locator('h3').textContent(), 'ไฟล์เกมมีปัญหา');
  const body = await question.innerText();
  assert.match(body, /เนื้อไฟล์เสียหาย: Game\/Game\.exe/);
  assert.doesNotMatch(body, /save\.dat/);
  await screenshot(page, 'library-verify-damaged.png');
  await question.locator('[data-ok]').click();
  await until(async () => (await readFile(program, 'utf8')) === good, { what: 'the program put back', timeout: 60_000 });
  await lastToast('ok').filter({ hasText: 'เสร็จแล้ว กดเล่นได้เลย' }).waitFor();
  assert.equal(await readFile(join(gameFolder, 'save.dat'), 'utf8'), 'my save');
  await until(async () => (await rowLine('tuk-tuk-rush')) === 'ติดตั้งแล้ว v1.2.0', { what: 'the row again' });
  assert.deepEqual(errors, []);
});

test('an install whose finished event arrives before its call answers leaves no progress box behind', async () => {
  await request('POST', '/api/claim', { game_id: 'sky-lantern' });
  await openLibrary();
  await recordProgress();
  // Hold the answer to Install until the page has heard the install's last event.
  const isInstall = (url) => url.pathname === '/__zuvo/call';
  await page.route(isInstall, async (route) => {
    if (route.request().postDataJSON().method !== 'Install') return route.continue();
    const response = await route.fetch();
    await until(() => page.evaluate(() => window.heard.some((t) => t.id === 'sky-lantern' && t.finished)), { what: 'the last event first' });
    await route.fulfill({ response });
  });
  const answered = page.waitForResponse((r) => isInstall(new URL(r.url())) && r.request().postDataJSON().method === 'Install');
  await row('sky-lantern').locator('[data-install]').click();
  await answered;
  await page.unroute(isInstall);
  await until(async () => (await rowLine('sky-lantern')) === 'ติดตั้งแล้ว v1.0.0', { what: 'the row drawn after the install' });
  await page.waitForTimeout(300); // room for the late answer's redraw
  assert.equal((await pageState(page)).tasks['install:sky-lantern'], undefined);
  assert.equal(await row('sky-lantern').locator('.task').count(), 0, 'no box stuck at 8%');
  assert.deepEqual(await buttons('sky-lantern'), ['เล่น', 'ตรวจสอบไฟล์เกม', 'ถอนการติดตั้ง']);
  assert.deepEqual(errors, []);
});

test('the highlight points at its row; an installed game not owned leads to its shop page', async () => {
  await pageCall(page, 'app', 'nav', 'library', { highlight: 'sky-lantern' });
  await page.locator('.lib-row.fresh').waitFor();
  assert.deepEqual(await page.locator('.lib-row.fresh').evaluateAll((rows) => rows.map((r) => r.dataset.row)), ['sky-lantern']);
  await pageCall(page, 'app', 'nav', 'library', { highlight: 'no-such-game' });
  assert.equal(await page.locator('.lib-row.fresh').count(), 0);

  // Another person signs in on this computer: the games installed here still show, with a
  // way to their shop page instead of play, and no check or repair, which would install the
  // game for someone who doesn't own it.
  await page.click('[data-logout]');
  await page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: 'pim@zuvo.test', name: 'พิม' });
  await page.locator('.shell').waitFor();
  await openLibrary();
  assert.deepEqual(await buttons('sky-lantern'), ['ดูในร้านค้า', 'ถอนการติดตั้ง']);
  await row('sky-lantern').locator('[data-open]').click();
  await page.locator('.game-page [data-claim]').waitFor();
  assert.deepEqual((await pageState(page)).params, { id: 'sky-lantern' });
  assert.deepEqual(errors, []);
});

test('a page left while its list loads leaves the page element to the one opened after it', async () => {
  // The shop's list comes back a second late; the library asked for after it draws and stays.
  const bridgeCall = (url) => url.pathname === '/__zuvo/call';
  let held = false;
  const handler = async (route) => {
    const call = route.request().postDataJSON();
    if (held || call.method !== 'Request' || call.args[1] !== '/api/games') return route.continue();
    held = true;
    const response = await route.fetch();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await route.fulfill({ response });
  };
  await page.route(bridgeCall, handler);
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    const shop = app.nav('store');
    await app.nav('library');
    await shop;
  });
  await page.unroute(bridgeCall, handler);
  assert.ok(held);
  assert.equal(await page.locator('#page .page-head h2').textContent(), 'คลังเกม');
  assert.equal(await page.locator('#page .card, #page .feature').count(), 0);
});

test('orders: chips, the store\'s note, the slip in a wide dialog', async () => {
  const slip = uniqueJpeg();
  const place = (gameID, bytes = uniqueJpeg()) => request('POST', '/api/orders', { game_id: gameID, kind: 'lifetime', slip_mime: 'image/jpeg', slip_b64: bytes.toString('base64') });
  const approved = (await place('lantern-koi', slip)).order;
  await api(store, `/api/admin/orders/${approved.id}/approve`, { token: owner, method: 'POST' });
  const rejected = (await place('muay-legends')).order;
  await api(store, `/api/admin/orders/${rejected.id}/reject`, { token: owner, body: { note: 'ยอดเงินไม่ตรง <b>ลองใหม่</b>' } });
  await place('naga-tower');

  await page.click('[data-nav=orders]');
  await page.locator('.table .tr:not(.th)').first().waitFor();
  const rows = await page.locator('.table .tr').evaluateAll((all) => all.map((r) => [...r.children].map((c) => c.innerText.replace(/\s+/g, ' ').trim())));
  assert.deepEqual(rows[0], ['วันที่', 'เกม', 'แบบ', 'ยอด', 'สถานะ', '']);
  const byGame = new Map(rows.slice(1).map((cells) => [cells[1], cells]));
  assert.deepEqual(byGame.get('Lantern Koi').slice(2), ['ซื้อขาด', '฿159', 'อนุมัติแล้ว', 'ดูสลิป']);
  assert.deepEqual(byGame.get('Muay Legends').slice(2), ['ซื้อขาด', '฿349', 'ไม่ผ่าน ยอดเงินไม่ตรง <b>ลองใหม่</b>', 'ดูสลิป']);
  assert.deepEqual(byGame.get('Naga Tower').slice(2), ['ซื้อขาด', '฿199', 'รอตรวจสลิป', 'ดูสลิป']);
  assert.match(byGame.get('Naga Tower')[0], /^\d{1,2} \S+ \d{2} \d{2}:\d{2}$/);
  const chips = await page.locator('.table .chip').evaluateAll((all) => all.map((c) => c.className));
  assert.deepEqual(chips.sort(), ['chip bad', 'chip info', 'chip ok']);
  assert.equal(await page.locator('.table small.muted.block').textContent(), 'ยอดเงินไม่ตรง <b>ลองใหม่</b>');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'orders.png');

  await page.locator(`[data-slip="${approved.id}"]`).click();
  const zoom = page.locator('.modal.wide img.zoom');
  await zoom.waitFor({ state: 'attached' });
  assert.equal(await zoom.getAttribute('src'), `data:image/jpeg;base64,${slip.toString('base64')}`);
  await page.keyboard.press('Escape');
  assert.deepEqual(errors, []);
});


test('every demo game a player can get installs from the library and starts', async () => {
  for (const g of (await request('GET', '/api/games')).games) {
    if (g.license || g.price_lifetime === null || g.price_lifetime === undefined) continue;
    if (g.price_lifetime === 0) {
      await request('POST', '/api/claim', { game_id: g.id });
      continue;
    }
    const placed = g.pending_order
      ? (await api(store, '/api/admin/orders?status=pending', { token: owner })).body.orders.find((o) => o.game_id === g.id)
      : (await request('POST', '/api/orders', { game_id: g.id, kind: 'lifetime', slip_mime: 'image/jpeg', slip_b64: uniqueJpeg().toString('base64') })).order;
    await api(store, `/api/admin/orders/${placed.id}/approve`, { token: owner, method: 'POST' });
  }
  const owned = (await request('GET', '/api/games')).games.filter((g) => g.license && g.builds?.win);
  assert.ok(owned.length >= 8, `owned: ${owned.map((g) => g.id)}`);
  await openLibrary();
  for (const g of owned) {
    const install = row(g.id).locator('[data-install]');
    if (await install.count()) {
      await install.first().click();
      await until(async () => (await row(g.id).locator('[data-play]').count()) === 1 && !(await row(g.id).locator('[data-install]').count()), { what: `${g.id} installed` });
    }
    // Toasts leave after 3.2 s, so counting them can miss a new one as an old one goes:
    // mark those shown so far and wait for an unmarked one.
    await page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => { t.dataset.seen = '1'; }));
    await row(g.id).locator('[data-play]').click();
    await until(async () => (await page.locator('#toasts .toast.ok:not([data-seen])', { hasText: 'เปิดเกมแล้ว' }).count()) > 0, { what: `${g.id} started` });
  }
  assert.deepEqual(await page.locator('#toasts .toast.error').allTextContents().then((t) => t.filter((x) => !x.includes('กำลังโหลดเกมนี้อยู่'))), []);
  assert.deepEqual(errors, []);
});
