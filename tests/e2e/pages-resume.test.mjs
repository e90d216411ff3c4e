// Game downloads over a network that misbehaves: a loopback proxy between the launcher and
// the store slows downloads and can drop a connection in the middle. The row says in Thai
// that it waits to retry, the download continues from where it broke (Range), and a player
// can pause a download and continue it later, also after the launcher restarts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { gameArchive, publishBuild } from './lib/builds.mjs';
import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { libraryHelpers } from './lib/library.mjs';
import { openLauncher, until } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { createGame, signIn } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
let browser, store, shell, owner, work, page, proxy, configDir;

// Forwards every connection to the store. Answers to game downloads go out in 64 KiB steps
// every `gap` ms; `dropAfter` (bytes) cuts the next download's connection once there.
function startProxy(target) {
  const { port: targetPort } = new URL(target);
  const state = { gap: 20, dropAfter: null, ranges: [], sockets: new Set() };
  const server = net.createServer((client) => {
    const upstream = net.connect(Number(targetPort), '127.0.0.1');
    state.sockets.add(client);
    let download = false;
    let dropAt = null;
    let sent = 0;
    const queue = [];
    let pumping = false;
    const pump = () => {
      if (pumping) return;
      pumping = true;
      const step = () => {
        if (!queue.length || client.destroyed) {
          pumping = false;
          return;
        }
        let piece = queue.shift();
        if (piece.length > 65536) {
          queue.unshift(piece.subarray(65536));
          piece = piece.subarray(0, 65536);
        }
        if (dropAt !== null && sent + piece.length >= dropAt) {
          client.destroy();
          upstream.destroy();
          pumping = false;
          return;
        }
        sent += piece.length;
        client.write(piece);
        setTimeout(step, state.gap);
      };
      step();
    };
    client.on('data', (chunk) => {
      const text = chunk.toString('latin1');
      if (text.startsWith('GET /api/download/')) {
        download = true;
        state.ranges.push(/\r\nrange: ([^\r]*)/i.exec(text)?.[1] ?? '');
        if (state.dropAfter !== null) {
          dropAt = state.dropAfter;
          state.dropAfter = null;
        }
      }
      upstream.write(chunk);
    });
    upstream.on('data', (chunk) => {
      if (!download) return client.write(chunk);
      queue.push(chunk);
      pump();
    });
    const close = () => {
      client.destroy();
      upstream.destroy();
      state.sockets.delete(client);
    };
    client.on('error', close);
    upstream.on('error', close);
    client.on('close', close);
    upstream.on('end', () => { if (!queue.length) client.end(); });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    state.url = `http://127.0.0.1:${server.address().port}`;
    state.close = () => new Promise((done) => {
      for (const socket of state.sockets) socket.destroy();
      server.close(done);
    });
    resolve(state);
  }));
}

const { row, rowLine, request, openLibrary } = libraryHelpers(() => page);

async function openShell() {
  shell = await startDevshell({ server: proxy.url, configDir });
  ({ page } = await openLauncher(browser, shell, { contextOptions: { bypassCSP: true } }));
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'zuvo-resume-'));
  configDir = await mkdtemp(join(tmpdir(), 'zuvo-config-'));
  store = await startStore({ admins: [OWNER] });
  proxy = await startProxy(store.url);
  browser = await launchBrowser();
  owner = (await signIn(store, OWNER)).token;
  for (const id of ['drop-game', 'pause-game']) {
    await createGame(store, owner, { id, title: id, price_lifetime: 0 });
    await publishBuild(store, owner, id, await gameArchive(work, { padding: 6 * 1024 * 1024 }));
  }
  await openShell();
  await page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: 'nok@zuvo.test', name: 'นก' });
  await page.locator('.shell').waitFor();
  for (const id of ['drop-game', 'pause-game']) await request('POST', '/api/claim', { game_id: id });
});

after(async () => {
  await browser?.close();
  await shell?.stop();
  await proxy?.close();
  await store?.stop();
  for (const folder of [work, configDir]) if (folder) await rm(folder, { recursive: true, force: true });
});

test('a dropped connection: the row says it waits to retry, and the download continues where it broke', async () => {
  await openLibrary();
  await page.evaluate(() => {
    window.labels = [];
    new MutationObserver(() => {
      for (const label of document.querySelectorAll('.task-label')) {
        if (label.textContent && window.labels.at(-1) !== label.textContent) window.labels.push(label.textContent);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  proxy.ranges = [];
  proxy.dropAfter = 2 * 1024 * 1024;
  await row('drop-game').locator('[data-install]').click();
  await until(async () => (await rowLine('drop-game')) === 'ติดตั้งแล้ว v1.0.0', { what: 'installed', timeout: 60_000 });
  const labels = await page.evaluate(() => window.labels);
  assert.ok(labels.some((l) => /^เน็ตหลุด รอลองโหลดต่ออีก \d+ วินาที \(ครั้งที่ 2\) · \d+%$/.test(l)), `labels: ${labels}`);
  assert.equal(proxy.ranges.length, 2);
  assert.equal(proxy.ranges[0], '');
  assert.match(proxy.ranges[1], /^bytes=\d+-$/);
  assert.ok(Number(/\d+/.exec(proxy.ranges[1])[0]) > 1024 * 1024, 'it continued past the first megabyte');
});

test('pause from the row, the row says how far it got, continue after a restart of the launcher', async () => {
  await openLibrary();
  proxy.ranges = [];
  proxy.gap = 60;
  await row('pause-game').locator('[data-install]').click();
  await row('pause-game').locator('[data-pause]').waitFor();
  await page.waitForFunction(() => /\d+%/.test(document.querySelector('[data-row="pause-game"] .task-label')?.textContent ?? '') &&
    !/ 0%/.test(document.querySelector('[data-row="pause-game"] .task-label').textContent));
  await row('pause-game').locator('[data-pause]').click();
  await page.locator('#toasts .toast.ok', { hasText: 'หยุดโหลดไว้แล้ว' }).waitFor();
  await until(async () => /หยุดโหลดไว้ที่ \d+% \(/.test(await rowLine('pause-game')), { what: 'the paused line' });
  assert.equal((await row('pause-game').locator('[data-install]').innerText()).trim(), 'โหลดต่อ');

  // The launcher restarts: the paused download is still there to continue.
  await page.context().close();
  await shell.stop();
  await openShell();
  await page.locator('.shell').waitFor();
  await openLibrary();
  await until(async () => /หยุดโหลดไว้ที่ \d+% \(/.test(await rowLine('pause-game')), { what: 'the paused line after a restart' });
  proxy.gap = 5;
  await row('pause-game').locator('[data-install]').click();
  await until(async () => (await rowLine('pause-game')) === 'ติดตั้งแล้ว v1.0.0', { what: 'installed', timeout: 60_000 });
  assert.equal(proxy.ranges.length, 2);
  assert.match(proxy.ranges[1], /^bytes=[1-9]\d*-$/, 'it continued from the bytes it had');
});
