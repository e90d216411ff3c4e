// Publishing builds from the game editor in Chromium against the real zuvo-store: a single
// program packed by the launcher, then a hand-made zip sent byte for byte; a customer then
// installs and starts the build.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, screenshot, until } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, createGame, signIn } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';

let browser;
let store;
let folder;
let owner;
const shells = [];

async function launcherAs(email, name, password) {
  const devshell = await startDevshell({ server: store.url });
  shells.push(devshell);
  const { page, errors } = await openLauncher(browser, devshell);
  await page.click('[data-google]');
  await signInThroughStore(browser, devshell, { email, name, password });
  await page.locator('.shell').waitFor();
  return { devshell, page, errors };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

before(async () => {
  folder = await mkdtemp(join(tmpdir(), 'zuvo-admin-builds-'));
  browser = await launchBrowser();
  store = await startStore({ admins: [OWNER], settings: { google: 'on' } });
  owner = await signIn(store, OWNER);
  await createGame(store, owner.token, { id: 'river', title: 'River', price_lifetime: 0 });
});

after(async () => {
  await browser?.close();
  for (const shell of shells) await shell.stop();
  await store?.stop();
  if (folder) await rm(folder, { recursive: true, force: true });
});

test('the owner publishes a packed program and a hand-made zip; a customer installs and starts it', async () => {
  const marker = join(folder, 'started');
  const program = join(folder, 'build', 'Game.exe');
  await mkdir(join(folder, 'build'));
  // 40 MB, so that the upload takes two parts and lasts long enough to watch; the shell
  // never reads past "exit".
  await writeFile(program, Buffer.concat([Buffer.from(`#!/bin/sh\necho "$0" > '${marker}'\nexit 0\n`), randomBytes(40_000_000)]));
  await chmod(program, 0o755);

  const { devshell, page, errors } = await launcherAs(OWNER, 'เจ้าของร้าน', store.adminPassword);
  await page.evaluate(async () => (await import('/js/app.js')).nav('admin', { tab: 'games', edit: 'river' }));
  const win = page.locator('.build[data-platform=win]');
  await win.locator('[data-upload]').waitFor();
  assert.equal(await win.locator('.chip').textContent(), 'ยังไม่มี');

  // An .exe picked on the Mac card asks first; cancelling sends nothing.
  await devshell.queueDialogs([program]);
  await page.click('.build[data-platform=mac] [data-upload]');
  await page.locator('.modal h3', { hasText: 'ไฟล์ไม่ตรงระบบ' }).waitFor();
  assert.match(await page.locator('.modal p').textContent(), /^Game\.exe ดูเหมือนเป็นไฟล์ของ Windows จะอัปโหลดเป็นไฟล์ Mac จริงไหม$/);
  await page.click('.modal [data-close]');

  // A bad version is refused by the native side.
  await devshell.queueDialogs([program]);
  await win.locator('.ver-input').fill('1 0');
  await win.locator('[data-upload]').click();
  await page.locator('.toast.error', { hasText: 'เวอร์ชันใช้ได้แค่ตัวเลข' }).waitFor();

  // The single program, packed by the launcher, with progress painted.
  await win.locator('.ver-input').fill('1.0.0');
  await devshell.queueDialogs([program]);
  await win.locator('[data-upload]').click();
  await win.locator('.task[data-task="upload:river"]').waitFor();
  await page.locator('.toast.ok', { hasText: 'อัปโหลดเสร็จแล้ว ลูกค้ากดอัปเดตได้เลย' }).waitFor();
  await until(async () => (await win.locator('.chip').textContent()) === 'v1.0.0', { what: 'the new version' });
  assert.match(await win.textContent(), /ตัวเปิดเกม: Game\.exe/);
  assert.equal(await win.locator('.ver-input').inputValue(), '1.0.1');
  await screenshot(page, 'admin-editor-build.png');

  // A customer claims the free game, installs it and starts it.
  const customer = await launcherAs('player@example.com', 'ผู้เล่น');
  const player = await signIn(store, 'player@example.com', 'ผู้เล่น');
  assert.equal((await api(store, '/api/claim', { token: player.token, body: { game_id: 'river' } })).status, 200);
  const call = (method, args) => customer.page.evaluate(([m, a]) => window.zuvo.call(m, a), [method, args]);
  await call('Install', ['river']);
  await until(async () => (await call('Installed', []))?.river?.version === '1.0.0', { what: 'the install' });
  await call('Play', ['river']);
  await until(() => existsSync(marker), { what: 'the game to start' });
  assert.match(await readFile(marker, 'utf8'), /Game\.exe/);

  // A zip made by hand, the program beside a data folder, goes up byte for byte.
  const hand = join(folder, 'hand');
  await mkdir(join(hand, 'data'), { recursive: true });
  await writeFile(join(hand, 'data', 'level.bin'), Buffer.alloc(300_000, 7));
  await writeFile(join(hand, 'Game.exe'), await readFile(program), { mode: 0o755 });
  const zipped = join(folder, 'River Build.zip');
  execFileSync('zip', ['-q', '-r', zipped, 'Game.exe', 'data'], { cwd: hand });
  await devshell.queueDialogs([zipped]);
  await win.locator('.ver-input').fill('1.0.1');
  await win.locator('[data-upload]').click();
  await until(async () => (await win.locator('.chip').textContent()) === 'v1.0.1', { what: 'the hand-made build' });
  const download = await fetch(`${store.url}/api/download/river/win`, { headers: { Authorization: `Bearer ${player.token}` } });
  assert.equal(download.status, 200);
  const stored = Buffer.from(await download.arrayBuffer());
  const original = await readFile(zipped);
  assert.equal(stored.length, original.length);
  assert.equal(sha256(stored), sha256(original));
  assert.equal(download.headers.get('x-entry'), 'Game.exe');
  assert.deepEqual(errors, []);
});
