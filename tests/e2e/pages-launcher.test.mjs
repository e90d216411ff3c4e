// The back office's customers and launcher tabs in Chromium, signed in as the store's owner:
// the customer search, the launcher tab without and with the release key (imported through
// the file dialog), picking builds against the current release, and publishing one.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, createPrivateKey, sign } from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageCall, until } from './lib/pages.mjs';
import { launcherProgram } from './lib/program-heads.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, signIn } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
const devKeyPath = join(process.env.ZUVO_BUILD ?? 'build', 'release-dev-key.txt');

let browser;
let store;
let devshell;
let folder;
let owner;
let page;
let errors;

const toastShown = (kind, text) => page.locator(`.toast.${kind}`, { hasText: text }).first().waitFor();

// A launcher "build": a 64-bit Windows program's headers (PE32+, AMD64), then the version tag.
async function launcherBuild(version) {
  const path = join(folder, `v${version}`, 'Zuvo.exe');
  await mkdir(join(folder, `v${version}`), { recursive: true });
  await writeFile(path, launcherProgram(version), { mode: 0o755 });
  return path;
}

// Publishes a signed Windows release straight through the store's upload interface.
async function publishRelease(version, notes) {
  const work = join(folder, `release-${version}`);
  await mkdir(work, { recursive: true });
  await writeFile(join(work, 'Zuvo.exe'), launcherProgram(version));
  execFileSync('zip', ['-q', 'release.zip', 'Zuvo.exe'], { cwd: work });
  const archive = await readFile(join(work, 'release.zip'));
  const sha256 = createHash('sha256').update(archive).digest('hex');
  const seed = Buffer.from((await readFile(devKeyPath, 'utf8')).trim(), 'base64');
  const key = createPrivateKey({
    key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]), format: 'der', type: 'pkcs8',
  });
  const sig = sign(null, Buffer.from(`zuvo-update|win|${version}|${sha256}`), key).toString('base64');
  const release = { game_id: '_launcher', platform: 'win', version, entry: 'Zuvo.exe' };
  const started = await api(store, '/api/admin/builds/start', { token: owner.token, body: { ...release, signed: true } });
  const { key: uploadKey, upload_id } = started.body;
  const query = new URLSearchParams({ key: uploadKey, part: '1', upload_id });
  const part = await api(store, `/api/admin/builds/part?${query}`, {
    token: owner.token, method: 'PUT', raw: archive, headers: { 'Content-Type': 'application/octet-stream' },
  });
  const finished = await api(store, '/api/admin/builds/finish', {
    token: owner.token,
    body: { ...release, key: uploadKey, upload_id, parts: [{ part: 1, etag: part.body.etag }], size: archive.length, sha256, sig, notes },
  });
  assert.equal(finished.status, 200, JSON.stringify(finished.body));
}

before(async () => {
  folder = await mkdtemp(join(tmpdir(), 'zuvo-launcher-pages-'));
  browser = await launchBrowser();
  store = await startStore({ admins: [OWNER], settings: { google: 'on' } });
  owner = await signIn(store, OWNER);
  await signIn(store, 'somchai@example.com', 'สมชาย <b>ใจดี</b>');
  devshell = await startDevshell({ server: store.url });
  ({ page, errors } = await openLauncher(browser, devshell, { reducedMotion: 'reduce' }));
  await page.click('[data-google]');
  await signInThroughStore(browser, devshell, { email: OWNER, name: 'เจ้าของร้าน', password: store.adminPassword });
  await page.locator('.shell').waitFor();
});

after(async () => {
  await browser?.close();
  await devshell?.stop();
  await store?.stop();
  if (folder) await rm(folder, { recursive: true, force: true });
});

test('customers: every account, a search that finds and one that does not', async () => {
  await page.click('[data-nav=admin]');
  await page.click('.subtabs [data-tab=users]');
  const rows = page.locator('.table .tr:not(.th)');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 2);
  const texts = await rows.allTextContents();
  assert.ok(texts.some((t) => t.includes('owner@zuvo.test') && t.includes('แอดมิน')));
  assert.ok(texts.some((t) => t.includes('สมชาย <b>ใจดี</b>') && !t.includes('แอดมิน')));

  await page.fill('[data-search] input[name=q]', '  somchai ');
  await page.click('[data-search] button');
  await page.locator('.table .tr:not(.th)', { hasText: 'somchai@example.com' }).waitFor();
  assert.equal(await page.locator('.table .tr:not(.th)').count(), 1);
  await pageCall(page, 'app', 'nav', 'admin', { tab: 'users', q: 'nobody' });
  assert.equal(await page.locator('.empty h3').textContent(), 'ไม่พบลูกค้า');
  assert.equal(await page.inputValue('[data-search] input[name=q]'), 'nobody');
  await page.fill('[data-search] input[name=q]', '');
  await page.click('[data-search] button');
  await until(async () => (await page.locator('.table .tr:not(.th)').count()) === 2, { what: 'every account again' });
});

test('launcher: no key, then the key through the dialog, then picking against the current release', async () => {
  await publishRelease('2.0.0', 'แก้บัค');
  await pageCall(page, 'app', 'nav', 'admin', { tab: 'launcher' });
  await page.locator('.release').waitFor();
  // The download page, the two cards, the three steps and the key warning.
  assert.equal(await page.locator('[data-open]').textContent(), store.url);
  const cards = page.locator('.builds.row-2 .build');
  assert.equal(await cards.count(), 2);
  assert.match(await cards.nth(0).textContent(), /Launcher Mac\s*ยังไม่มี[\s\S]*ยังไม่ได้เผยแพร่/);
  assert.match(await cards.nth(1).textContent(), /Launcher Windows\s*v2\.0\.0[\s\S]*เผยแพร่[\s\S]*แก้บัค/);
  assert.equal(await page.locator('.mini-steps li').count(), 3);
  await page.locator('.key-warn', { hasText: 'เครื่องนี้ยังไม่มีกุญแจเซ็นอัปเดต' }).waitFor();
  assert.equal(await page.locator('.key-warn svg circle').count(), 1);

  // Without a key a newer build is shown, but publishing stays off.
  await devshell.queueDialogs([await launcherBuild('2.1.0')]);
  await page.click('[data-pick]');
  await toastShown('error', 'เลือกไฟล์กุญแจเซ็นอัปเดตก่อน');
  assert.match(await page.locator('.picked').textContent(), /v2\.1\.0\s*Zuvo 2\.1\.0 สำหรับ Windows\s*Zuvo\.exe · แทน 2\.0\.0/);
  assert.equal(await page.locator('[data-publish]').isDisabled(), true);

  // A key of another store is refused; the store's own is taken and the warning goes.
  const otherKey = join(folder, 'other-key.txt');
  await writeFile(otherKey, Buffer.alloc(32, 7).toString('base64'));
  await devshell.queueDialogs([otherKey]);
  await page.click('[data-key]');
  await toastShown('error', 'กุญแจนี้ไม่ใช่กุญแจของร้าน');
  await devshell.queueDialogs([devKeyPath]);
  await page.click('[data-key]');
  await toastShown('ok', 'พร้อมเซ็นอัปเดตแล้ว');
  await until(async () => (await page.locator('.key-warn').count()) === 0, { what: 'the warning to go' });
  assert.equal(await page.locator('.picked').isHidden(), true);  // drawn again, nothing picked

  // Older than or equal to the current release: refused; newer: kept, publishing on.
  for (const version of ['1.9.9', '2.0']) {
    await devshell.queueDialogs([await launcherBuild(version)]);
    await page.click('[data-pick]');
    await toastShown('error', `ไฟล์นี้คือ ${version} แต่ผู้เล่น Windows มี 2.0.0 แล้ว ต้อง build เวอร์ชันใหม่ก่อน`);
    assert.equal(await page.locator('.picked').isHidden(), true);
  }
  await devshell.queueDialogs([await launcherBuild('2.0.10')]);
  await page.click('[data-pick]');
  await page.locator('.picked .picked-ver', { hasText: 'v2.0.10' }).waitFor();
  assert.equal(await page.locator('[data-publish]').isDisabled(), false);

  // Publishing: the question, the progress box, the finished toast, the cards drawn again.
  await page.fill('[data-notes]', 'หน้าร้าน <b>เร็วขึ้น</b>');
  await page.click('[data-publish]');
  await page.locator('.modal h3', { hasText: 'เผยแพร่ Zuvo 2.0.10?' }).waitFor();
  assert.match(await page.locator('.modal p').textContent(), /ผู้เล่น Windows ทุกคนจะได้อัปเดตเป็นเวอร์ชันนี้อัตโนมัติ\s*"หน้าร้าน <b>เร็วขึ้น<\/b>"/);
  await page.click('.modal [data-ok]');
  await toastShown('ok', 'เผยแพร่แล้ว ผู้เล่นจะได้อัปเดตอัตโนมัติ');
  await until(async () => /v2\.0\.10/.test(await page.locator('.builds.row-2 .build').nth(1).textContent()),
    { what: 'the Windows card to show the new release' });
  assert.match(await page.locator('.builds.row-2 .build').nth(1).textContent(), /หน้าร้าน <b>เร็วขึ้น<\/b>/);
  const manifest = await (await fetch(`${store.url}/update/latest.json`)).json();
  assert.equal(manifest.version, '2.0.10');
  assert.deepEqual(errors, []);
});

test('verNewer compares leading digits', async () => {
  const cases = [['1.10', '1.9', true], ['1.9', '1.10', false], ['1.2', '1.2.0', false], ['1.2.1', '1.2', true],
    ['3-beta.1', '3.0', true], ['2.0', 'dev', true], ['1.0', '1.0', false]];
  for (const [a, b, want] of cases) assert.equal(await pageCall(page, 'admin', 'verNewer', a, b), want, `${a} vs ${b}`);
});
