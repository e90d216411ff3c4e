// The library without the store: the store stops (behind a loopback proxy that keeps the
// launcher's address), the launcher restarts and still shows the games installed on this
// computer with a Thai line, starts and uninstalls them; the shop keeps its error with its
// retry; the store comes back and the library is whole again without a restart.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { gameArchive, publishBuild } from './lib/builds.mjs';
import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { libraryHelpers } from './lib/library.mjs';
import { openLauncher, pageCall, screenshot, until } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { createGame, signIn } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
const OFFLINE_LINE = 'ต่อร้านไม่ได้ตอนนี้ เกมที่ติดตั้งไว้ในเครื่องยังเล่นและถอนการติดตั้งได้ตามปกติ คลังเกมจะกลับมาครบเองเมื่อต่อร้านได้';
let browser, store, storeData, shell, owner, work, page, proxy, configDir;

// Forwards connections to the store's current port; with no store every connection is cut.
function startProxy() {
  const state = { port: null, sockets: new Set() };
  const server = net.createServer((client) => {
    state.sockets.add(client);
    client.on('close', () => state.sockets.delete(client));
    if (!state.port) return client.destroy();
    const upstream = net.connect(state.port, '127.0.0.1');
    client.pipe(upstream);
    upstream.pipe(client);
    const close = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', close);
    upstream.on('error', close);
    client.on('close', close);
    upstream.on('close', close);
  });
  state.cut = () => {
    state.port = null;
    for (const socket of state.sockets) socket.destroy();
  };
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    state.url = `http://127.0.0.1:${server.address().port}`;
    state.close = () => new Promise((done) => {
      state.cut();
      server.close(done);
    });
    resolve(state);
  }));
}

async function runStore() {
  store = await startStore({ admins: [OWNER], dataDir: storeData });
  proxy.port = Number(new URL(store.url).port);
}

const { row, rowLine, request, openLibrary } = libraryHelpers(() => page);
const rowIds = () => page.locator('#page .lib-row[data-row]').evaluateAll((rows) => rows.map((r) => r.dataset.row));

async function openShell() {
  shell = await startDevshell({ server: proxy.url, configDir });
  ({ page } = await openLauncher(browser, shell));
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'zuvo-offline-'));
  configDir = await mkdtemp(join(tmpdir(), 'zuvo-config-'));
  storeData = await mkdtemp(join(tmpdir(), 'zuvo-store-'));
  proxy = await startProxy();
  await runStore();
  browser = await launchBrowser();
  owner = (await signIn(store, OWNER)).token;
  const bytes = await gameArchive(work);
  for (const id of ['near-game', 'spare-game', 'far-game']) {
    await createGame(store, owner, { id, title: `${id} title`, price_lifetime: 0 });
    await publishBuild(store, owner, id, bytes);
  }
  await openShell();
  await page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: 'nok@zuvo.test', name: 'นก' });
  await page.locator('.shell').waitFor();
  for (const id of ['near-game', 'spare-game', 'far-game']) await request('POST', '/api/claim', { game_id: id });
});

after(async () => {
  await browser?.close();
  await shell?.stop();
  await proxy?.close();
  await store?.stop();
  for (const folder of [work, configDir, storeData]) if (folder) await rm(folder, { recursive: true, force: true });
});

test('store stopped: the library lists what is installed and plays it; store back: the library is whole again', async () => {
  await openLibrary();
  for (const id of ['near-game', 'spare-game']) {
    await row(id).locator('[data-install]').click();
    await until(async () => (await rowLine(id)) === 'ติดตั้งแล้ว v1.0.0', { what: `${id} installed` });
  }

  // The store stops and the launcher starts again: the signed-in person reaches the library.
  await page.context().close();
  await shell.stop();
  await store.stop();
  proxy.cut();
  await openShell();
  await page.locator('.shell').waitFor();
  await page.locator('#page .offline-note').waitFor();
  assert.equal((await page.locator('#page .offline-note').innerText()).trim(), OFFLINE_LINE);
  assert.deepEqual((await rowIds()).sort(), ['near-game', 'spare-game'], 'only the games on this computer');
  assert.equal(await row('near-game').locator('h3').innerText(), 'near-game title');
  await screenshot(page, 'library-offline.png');

  await row('near-game').locator('[data-play]').click();
  await page.locator('#toasts .toast.ok', { hasText: 'เปิดเกมแล้ว' }).waitFor();

  await row('spare-game').locator('[data-remove]').click();
  await page.locator('.modal-wrap [data-ok]').click();
  await page.locator('#toasts .toast.ok', { hasText: 'ถอนการติดตั้ง spare-game title แล้ว' }).waitFor();
  assert.deepEqual(await rowIds(), ['near-game']);

  // The shop has no list to show: its error with its retry.
  await pageCall(page, 'app', 'nav', 'store');
  await page.locator('#page .empty #retry').waitFor();

  // The store comes back on the same address: the library returns by itself.
  await openLibrary();
  await runStore();
  await until(async () => (await rowIds()).length === 3 && !(await page.locator('#page .offline-note').count()), { what: 'the whole library', timeout: 40_000 });
  assert.equal(await rowLine('near-game'), 'ติดตั้งแล้ว v1.0.0');
  assert.equal(await rowLine('spare-game'), 'ยังไม่ได้ติดตั้ง');
  await pageCall(page, 'app', 'nav', 'store');
  await page.locator('#page .card').first().waitFor();
});
