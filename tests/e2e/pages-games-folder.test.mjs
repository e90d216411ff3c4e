// Where games live, in Chromium against a real zuvo-store and the devshell's native side: the
// settings page's games folder with its free room and its checks, new installs going there,
// opening a game's folder, moving a game to a second folder and playing it from there, and
// the uninstall question that keeps the game's own files for its next install.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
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

const { row, rowLine, request, openLibrary } = libraryHelpers(() => page);
const lastToast = (kind) => page.locator(`#toasts .toast.${kind}`).last();
const installed = () => page.evaluate(() => window.zuvo.call('Installed', []));
const exists = (path) => access(path).then(() => true, () => false);
// A game that, when played, writes where it ran into its own folder.
const PLAYS = '#!/bin/sh\npwd -P > ran-here.txt\n';

// Marks the toasts shown so far, so that the next one is told apart.
const markToasts = () => page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => { t.dataset.seen = '1'; }));
const newToast = (kind, text) => page.locator(`#toasts .toast.${kind}:not([data-seen])`, { hasText: text }).first();

async function installFromRow(id) {
  await row(id).locator('[data-install]').click();
  await until(async () => (await row(id).locator('[data-play]').count()) === 1, { what: `${id} installed`, timeout: 60_000 });
}

async function openSettings() {
  await openLibrary();
  await page.click('[data-settings]');
  await page.locator('[data-games-folder]').waitFor();
}

async function chooseFolder(text) {
  await markToasts();
  await page.fill('[data-folder-input]', text);
  await page.click('[data-folder-save]');
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'zuvo-folders-'));
  store = await startStore({ admins: [OWNER] });
  shell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
  owner = (await signIn(store, OWNER)).token;
  for (const [i, id] of ['far-away', 'home-game'].entries()) {
    await createGame(store, owner, { id, title: id === 'far-away' ? 'ไกลบ้าน' : 'Home Game', price_lifetime: 0, sort: i + 1 });
    await publishBuild(store, owner, id, await gameArchive(work, { script: PLAYS }), '1.0.0');
  }
  ({ page, errors } = await openLauncher(browser, shell));
  await page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: 'fah@zuvo.test', name: 'ฟ้า' });
  await page.locator('.shell').waitFor();
  for (const id of ['far-away', 'home-game']) await request('POST', '/api/claim', { game_id: id });
});

after(async () => {
  await browser?.close();
  await shell?.stop();
  await store?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

test('settings: the games folder with its free room; a folder that fails a check is refused with why; new installs go to the chosen one', async () => {
  await openLibrary();
  await installFromRow('home-game'); // before any choice: the default folder
  await openSettings();
  const defaultPath = await page.locator('[data-folder-path]').innerText();
  assert.match(defaultPath, /games$/);
  assert.equal(await page.locator('[data-games-folder] .chip').innerText(), 'ค่าเริ่มต้น');
  assert.match(await page.locator('[data-folder-free]').innerText(), /^ที่ว่างในไดรฟ์นี้ \d+(\.\d)? (GB|MB)$/);

  for (const [text, error] of [
    ['games', 'ใส่ที่อยู่โฟลเดอร์แบบเต็ม'],
    ['/proc', 'โฟลเดอร์นี้เขียนไม่ได้ เลือกโฟลเดอร์อื่น'],
    [join(work, 'a-file'), 'ที่อยู่นี้เป็นไฟล์ ไม่ใช่โฟลเดอร์ เลือกโฟลเดอร์อื่น'],
  ]) {
    if (text.endsWith('a-file')) await writeFile(text, 'x');
    await chooseFolder(text);
    await newToast('error', error).waitFor();
    assert.equal(await page.locator('[data-folder-path]').innerText(), defaultPath);
  }

  const chosen = join(work, 'ไดรฟ์ที่สอง', 'เกม');
  await chooseFolder(chosen);
  await newToast('ok', 'เปลี่ยนโฟลเดอร์เกมแล้ว').waitFor();
  await until(async () => (await page.locator('[data-folder-path]').innerText()) === chosen, { what: 'the new folder shown' });
  assert.equal(await page.locator('[data-games-folder] .chip').count(), 0);
  assert.equal(await page.locator('[data-folder-reset]').count(), 1);
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()));
  await screenshot(page, 'settings-games-folder.png');
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForTimeout(300);
  await screenshot(page, 'settings-games-folder-1000.png');
  await page.setViewportSize(WINDOW);

  // A new install lands there; the game installed before stays where it was.
  await openLibrary();
  await installFromRow('far-away');
  const games = await installed();
  assert.equal(games['far-away'].folder, chosen);
  assert.equal(games['home-game'].folder, undefined);
  assert.ok(await exists(join(chosen, 'far-away', 'Game', 'Game.exe')));
  assert.ok(await exists(join(defaultPath, 'home-game', 'Game', 'Game.exe')));
  assert.deepEqual(errors, []);
});

test('a game\'s folder opens in the file manager; moving it copies, checks and switches, and it plays from the new folder', async () => {
  await openLibrary();
  const defaultPath = (await page.evaluate(() => window.zuvo.call('GamesFolder', []))).default_path;
  await row('home-game').locator('[data-open-folder]').click();
  await until(async () => (await shell.opened()).includes(`folder:${join(defaultPath, 'home-game')}`), { what: 'the folder opened' });

  // A save of its own goes along.
  await writeFile(join(defaultPath, 'home-game', 'Game', 'save.dat'), 'level 7');
  const second = join(work, 'ที่เก็บเกม 2');
  await markToasts();
  await row('home-game').locator('[data-move]').click();
  const question = page.locator('.modal').last();
  await question.locator('input').waitFor();
  assert.match(await question.locator('p.muted').innerText(), /ตอนนี้อยู่ที่ .*games/);
  await question.locator('input').fill(second);
  await question.locator('[data-ok]').click();
  await newToast('ok', 'ย้ายเกมแล้ว').waitFor({ timeout: 60_000 });
  assert.equal((await installed())['home-game'].folder, second);
  assert.ok(!(await exists(join(defaultPath, 'home-game'))), 'the old copy is gone');
  assert.equal(await readFile(join(second, 'home-game', 'Game', 'save.dat'), 'utf8'), 'level 7');

  await markToasts();
  await row('home-game').locator('[data-play]').click();
  await newToast('ok', 'เปิดเกมแล้ว').waitFor();
  const ranIn = join(second, 'home-game', 'Game', 'ran-here.txt');
  await until(() => exists(ranIn), { what: 'the game ran from its new folder' });
  assert.equal((await readFile(ranIn, 'utf8')).trim(), join(second, 'home-game', 'Game'));

  await page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()));
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForTimeout(300);
  await screenshot(page, 'library-folders-1000.png');
  await page.setViewportSize(WINDOW);

  // Moving where it already is says so.
  await markToasts();
  await row('home-game').locator('[data-move]').click();
  await page.locator('.modal input').last().fill(second);
  await page.locator('.modal [data-ok]').last().click();
  await newToast('error', 'เกมนี้อยู่ในโฟลเดอร์นี้แล้ว').waitFor();
  assert.deepEqual(errors, []);
});

test('uninstall names the files the game made and keeps them; the next install brings them back', async () => {
  await openLibrary();
  const folder = (await installed())['far-away'].folder;
  const game = join(folder, 'far-away', 'Game');
  await mkdir(join(game, 'saves'), { recursive: true });
  await writeFile(join(game, 'saves', 'slot1.sav'), 'ด่าน 3');
  await writeFile(join(game, 'options.ini'), 'volume=4');

  await row('far-away').locator('[data-remove]').click();
  const question = page.locator('.modal').last();
  await question.locator('[data-keep-own]').waitFor();
  const body = await question.locator('p.muted').innerText();
  assert.match(body, /ไฟล์ที่เกมสร้างเอง 2 ไฟล์/);
  assert.match(body, /Game\/options\.ini/);
  assert.match(body, /Game\/saves\/slot1\.sav/);
  assert.doesNotMatch(body, /Game\.exe/);
  assert.equal(await question.locator('[data-keep-own]').isChecked(), true);
  await page.waitForTimeout(400); // the dialog's entrance
  await screenshot(page, 'uninstall-own-files.png');
  await markToasts();
  await question.locator('[data-ok]').click();
  await newToast('ok', 'เก็บไฟล์ของเกมไว้ให้แล้ว').waitFor();
  assert.equal(await rowLine('far-away'), 'ยังไม่ได้ติดตั้ง');
  assert.ok(!(await exists(join(folder, 'far-away'))));

  await installFromRow('far-away');
  const back = join((await installed())['far-away'].folder, 'far-away', 'Game');
  assert.equal(await readFile(join(back, 'saves', 'slot1.sav'), 'utf8'), 'ด่าน 3');
  assert.equal(await readFile(join(back, 'options.ini'), 'utf8'), 'volume=4');

  // Said no to: the files go with the game, and the next install starts clean.
  await row('far-away').locator('[data-remove]').click();
  await page.locator('.modal [data-keep-own]').last().uncheck();
  await markToasts();
  await page.locator('.modal [data-ok]').last().click();
  await newToast('ok', 'ถอนการติดตั้ง').waitFor();
  assert.doesNotMatch(await lastToast('ok').innerText(), /เก็บไฟล์/);
  await installFromRow('far-away');
  const clean = join((await installed())['far-away'].folder, 'far-away', 'Game');
  assert.ok(!(await exists(join(clean, 'options.ini'))));
  assert.deepEqual(errors, []);
});
