// zuvo-devshell driven through Chromium and plain HTTP: the bridge, the event stream, the
// secret that guards every request, and the test controls.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { startStore } from './lib/store.mjs';

const repoRoot = new URL('../../', import.meta.url).pathname;
const fakeServer = 'http://127.0.0.1:9/'; // never contacted by these tests

// Emits until the event reaches at least one page: a page's EventSource connects a little
// after its load, and an event sent before that has no one to reach.
async function emitWhenSubscribed(shell, name, value) {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if ((await shell.emit(name, value)) > 0) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('no page subscribed to the event stream');
}

describe('devshell in the browser', () => {
  let browser;
  let shell;
  let page;

  before(async () => {
    browser = await launchBrowser();
    shell = await startDevshell({ server: fakeServer });
    page = await browser.newPage();
    await page.goto(shell.url);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
  });

  test('opening the address lands on "/" with the runtime ahead of the page scripts', async () => {
    assert.equal(page.url(), shell.origin + '/');
    assert.deepEqual(
      await page.evaluate(() => Object.keys(window.zuvo).map((k) => [k, typeof window.zuvo[k]])),
      [['call', 'function'], ['on', 'function'], ['setClipboard', 'function']],
    );
    const served = await page.evaluate(async () => (await fetch('/')).text());
    const original = await readFile(join(repoRoot, 'frontend/index.html'), 'utf8');
    const tag = '<script src="/__zuvo/runtime.js"></script>';
    assert.equal(served.split(tag).length, 2, 'runtime tag appears exactly once');
    assert.ok(/<head[^>]*>$/i.test(served.slice(0, served.indexOf(tag))), 'tag follows <head>');
    assert.equal(served.replace(tag, ''), original, 'nothing else of the document changes');
  });

  test('Info resolves with the launcher facts', async () => {
    const info = await page.evaluate(() => window.zuvo.call('Info', []));
    assert.deepEqual(info, {
      version: '1.2.3',
      platform: 'win',
      server: 'http://127.0.0.1:9',
      build: 'ZUVOVER:1.2.3:END',
    });
  });

  test('failed calls reject with plain text and later calls still work', async () => {
    const cases = [
      { method: 'NoSuchMethod', args: [], text: 'unknown method NoSuchMethod' },
      { method: 'Info', args: ['extra'], text: 'want 0 arguments' },
      { method: 'InstalledSize', args: [42], text: 'argument 1: want string' },
    ];
    for (const { method, args, text } of cases) {
      const failure = await page.evaluate(
        ([method, args]) =>
          window.zuvo.call(method, args).then(
            (value) => ({ resolved: value }),
            (reason) => ({ type: typeof reason, reason }),
          ),
        [method, args],
      );
      assert.deepEqual(failure, { type: 'string', reason: text }, method);
    }
    const info = await page.evaluate(() => window.zuvo.call('Info', []));
    assert.equal(info.version, '1.2.3');
  });

  test('calls run side by side', async () => {
    const results = await page.evaluate(() =>
      Promise.all(Array.from({ length: 12 }, () => window.zuvo.call('Info', []))),
    );
    assert.equal(results.length, 12);
    for (const info of results) assert.equal(info.build, 'ZUVOVER:1.2.3:END');
  });

  test('events reach every subscriber of every page, in order, until unsubscribed', async () => {
    const second = await browser.newPage();
    try {
      await second.goto(shell.url);
      const subscribe = () => {
        window.seen = { a: [], b: [], other: [] };
        window.dropA = window.zuvo.on('task', (value) => window.seen.a.push(value));
        window.zuvo.on('task', (value) => window.seen.b.push(value));
        window.zuvo.on('other', (value) => window.seen.other.push(value));
      };
      await page.evaluate(subscribe);
      await second.evaluate(subscribe);

      const first = { key: 'space-cat', done: 10, total: 20, finished: false, error: 'ผิดพลาด "x"' };
      // Both pages must be connected before the events that the test counts.
      const deadline = Date.now() + 30_000;
      while ((await shell.emit('ping', null)) < 2) {
        assert.ok(Date.now() < deadline, 'both pages subscribe');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.equal(await shell.emit('task', first), 2);
      assert.equal(await shell.emit('task', null), 2);
      for (const p of [page, second]) {
        await p.waitForFunction(() => window.seen.b.length === 2);
        assert.deepEqual(await p.evaluate(() => window.seen), {
          a: [first, null],
          b: [first, null],
          other: [],
        });
      }

      await page.evaluate(() => window.dropA());
      await shell.emit('task', 3);
      await shell.emit('other', 'last');
      await page.waitForFunction(() => window.seen.other.length === 1);
      assert.deepEqual(await page.evaluate(() => window.seen.a), [first, null]);
      assert.deepEqual(await page.evaluate(() => window.seen.b), [first, null, 3]);
    } finally {
      await second.close();
    }
  });

  test('a throwing handler does not keep the event from the others', async () => {
    await page.evaluate(() => {
      window.calm = [];
      window.zuvo.on('update', () => {
        throw new Error('broken handler');
      });
      window.zuvo.on('update', (value) => window.calm.push(value));
    });
    await emitWhenSubscribed(shell, 'update', { version: '2.0.0' });
    await page.waitForFunction(() => window.calm.length === 1);
    assert.deepEqual(await page.evaluate(() => window.calm), [{ version: '2.0.0' }]);
  });

  test('URLs the native side opens are listed oldest first', async () => {
    const urls = ['https://example.test/a?x=1', 'http://127.0.0.1:9/ดาวน์โหลด'];
    for (const url of urls) {
      assert.equal(await page.evaluate((u) => window.zuvo.call('OpenURL', [u]), url), null);
    }
    assert.deepEqual(await shell.opened(), urls);
  });

  test('file dialogs take the queued answers in order, then cancel', async () => {
    const folder = await mkdtemp(join(tmpdir(), 'zuvo-dialog-'));
    try {
      // The 8-byte PNG signature is all the picture sniffing needs.
      const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
      const path = join(folder, 'slip.png');
      await writeFile(path, png);
      await shell.queueDialogs([path, null]);
      const pick = () => page.evaluate(() => window.zuvo.call('PickImage', []));
      assert.equal(await pick(), 'data:image/png;base64,' + png.toString('base64'));
      assert.equal(await pick(), '', 'a queued cancel');
      assert.equal(await pick(), '', 'an empty queue cancels');
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });

  test('setClipboard puts the text on the clipboard', async () => {
    const context = await browser.newContext();
    try {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], {
        origin: shell.origin,
      });
      const clipboardPage = await context.newPage();
      await clipboardPage.goto(shell.url);
      const text = 'https://example.test/ดาวน์โหลด';
      await clipboardPage.evaluate((t) => window.zuvo.setClipboard(t), text);
      assert.equal(await clipboardPage.evaluate(() => navigator.clipboard.readText()), text);
    } finally {
      await context.close();
    }
  });
});

describe('devshell access', () => {
  let shell;

  before(async () => {
    shell = await startDevshell({ server: fakeServer });
  });

  after(async () => {
    await shell?.stop();
  });

  test('requests without the secret get 403', async () => {
    const other = 'f'.repeat(shell.secret.length);
    const cookie = (value) => ({ Cookie: `zuvo_secret_${new URL(shell.origin).port}=${value}` });
    const callBody = JSON.stringify({ method: 'Info', args: [] });
    const paths = [
      ['GET', '/'],
      ['GET', '/index.html'],
      ['GET', '/js/app.js'],
      ['GET', '/__zuvo/runtime.js'],
      ['GET', '/__zuvo/events'],
      ['POST', '/__zuvo/call'],
      ['GET', '/test/opened'],
      ['GET', '/test/raises'],
      ['POST', '/test/dialogs'],
      ['POST', '/test/emit'],
    ];
    const credentials = [
      ['none', {}],
      ['wrong header', { 'X-Zuvo-Secret': other }],
      ['empty header', { 'X-Zuvo-Secret': '' }],
      ['secret prefix', { 'X-Zuvo-Secret': shell.secret.slice(0, 16) }],
      ['wrong cookie', cookie(other)],
      ['right cookie from another site', { ...cookie(shell.secret), 'Sec-Fetch-Site': 'same-site' }],
    ];
    for (const [method, path] of paths) {
      for (const [name, headers] of credentials) {
        const response = await fetch(shell.origin + path, {
          method,
          headers,
          body: method === 'POST' ? callBody : undefined,
        });
        assert.equal(response.status, 403, `${method} ${path} with ${name}`);
        await response.body?.cancel();
      }
    }

    const wrongAddress = await fetch(`${shell.origin}/?s=${other}`, { redirect: 'manual' });
    assert.equal(wrongAddress.status, 403);
    assert.equal(wrongAddress.headers.get('set-cookie'), null);
  });

  test('the secret opens every route, by header or by the cookie the address sets', async () => {
    const opened = await fetch(shell.url, { redirect: 'manual' });
    assert.equal(opened.status, 303);
    assert.equal(opened.headers.get('location'), '/');
    const setCookie = opened.headers.get('set-cookie');
    assert.match(setCookie, /HttpOnly/);
    assert.match(setCookie, /SameSite=Strict/);
    const cookie = setCookie.split(';')[0];

    for (const headers of [{ 'X-Zuvo-Secret': shell.secret }, { Cookie: cookie }]) {
      const call = await fetch(shell.origin + '/__zuvo/call', {
        method: 'POST',
        headers,
        body: JSON.stringify({ method: 'Info', args: [] }),
      });
      assert.equal(call.status, 200);
      assert.equal((await call.json()).result.platform, 'win');

      const asset = await fetch(shell.origin + '/js/app.js', { headers });
      assert.equal(asset.status, 200);
      assert.equal(asset.headers.get('cache-control'), 'no-store');
      assert.match(asset.headers.get('content-type'), /^text\/javascript/);
      await asset.body?.cancel();
    }
    const missing = await fetch(shell.origin + '/no/such/file.js', {
      headers: { 'X-Zuvo-Secret': shell.secret },
    });
    assert.equal(missing.status, 404);
  });

  test('test controls answer and refuse malformed requests', async () => {
    assert.deepEqual(await shell.opened(), []);
    assert.equal(await shell.raises(), 0);
    assert.deepEqual(await shell.queueDialogs(['/tmp/a.png', null]), { queued: 2 });
    for (const body of ['not json', '{}', '{"answers": "x"}', '{"answers": [1]}', '{"answers": [""]}']) {
      const response = await fetch(shell.origin + '/test/dialogs', {
        method: 'POST',
        headers: { 'X-Zuvo-Secret': shell.secret },
        body,
      });
      assert.equal(response.status, 400, body);
      await response.body?.cancel();
    }
  });
});

describe('devshell with a store', () => {
  test('a Google sign-in opens the browser once and raises the window once', async () => {
    const store = await startStore({ settings: { google: true } });
    const browser = await launchBrowser();
    const shell = await startDevshell({ server: store.url });
    try {
      const page = await browser.newPage();
      await page.goto(shell.url);
      const login = page.evaluate(() => window.zuvo.call('GoogleLogin', []));
      await signInThroughStore(browser, shell, { email: 'dao@example.com', name: 'ดาว' });
      const user = await login;
      assert.equal(user.email, 'dao@example.com');
      const opened = await shell.opened();
      assert.equal(opened.length, 1);
      assert.ok(opened[0].startsWith(store.url + '/'), opened[0]);
      assert.equal(await shell.raises(), 1);
    } finally {
      await browser.close();
      await shell.stop();
      await store.stop();
    }
  });
});

describe('devshell lifetime', () => {
  test('each start makes its own secret, runs the start hook and ends cleanly', async () => {
    const first = await startDevshell({ server: fakeServer });
    let second;
    try {
      const pidFile = join(first.configDir, 'Zuvo', 'launcher.pid');
      assert.equal(await readFile(pidFile, 'utf8'), String(first.process.pid));
      await first.stop();
      assert.equal(await first.exited, 0);
      // The made config folder outlives the stop so that a restart finds its data.
      assert.equal(await readFile(pidFile, 'utf8'), String(first.process.pid));

      second = await startDevshell({ server: fakeServer, configDir: first.configDir });
      assert.notEqual(second.secret, first.secret);
      assert.match(second.secret, /^[0-9a-f]{64}$/);
      assert.equal(await readFile(pidFile, 'utf8'), String(second.process.pid));
    } finally {
      await first.stop();
      await second?.stop();
    }
  });
});
