// The back office in Chromium, signed in as the store's owner through the store's sign-in
// page: slip review (approve, reject), the games table, and the game editor with pictures.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageCall, screenshot, until } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, createGame, signIn, tinyPng } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = 'owner@zuvo.test';
const HOSTILE = '<img src=x onerror="window.pwned=1">';

let browser;
let store;
let devshell;
let folder;
let owner;
let page;
let errors;

async function signInAsOwner() {
  const opened = await openLauncher(browser, devshell, { reducedMotion: 'reduce' });
  ({ page, errors } = opened);
  await page.click('[data-google]');
  await signInThroughStore(browser, devshell, { email: OWNER, name: 'เจ้าของร้าน', password: store.adminPassword });
  await page.locator('.shell').waitFor();
}

// A slip as a phone's banking app would save it: a real PNG, different for every text.
async function slipPicture(text) {
  const scratch = await browser.newPage();
  try {
    const b64 = await scratch.evaluate((label) => {
      const canvas = document.createElement('canvas');
      canvas.width = 360;
      canvas.height = 640;
      const g = canvas.getContext('2d');
      g.fillStyle = '#f4fbff';
      g.fillRect(0, 0, 360, 640);
      g.fillStyle = '#1497d4';
      g.fillRect(0, 0, 360, 96);
      g.fillStyle = '#17283a';
      g.font = '30px sans-serif';
      g.fillText('Transfer OK', 30, 200);
      g.fillText(label, 30, 260);
      g.fillText('150.00 THB', 30, 320);
      return canvas.toDataURL('image/png').split(',')[1];
    }, text);
    return Buffer.from(b64, 'base64');
  } finally {
    await scratch.close();
  }
}

async function orderWithSlip(token, gameId, text) {
  const slip = await slipPicture(text);
  const placed = await api(store, '/api/orders', {
    token,
    body: { game_id: gameId, kind: 'lifetime', slip_mime: 'image/png', slip_b64: slip.toString('base64') },
  });
  assert.equal(placed.status, 200, JSON.stringify(placed.body));
}

// Waits for a toast of that kind and text.
const toastShown = (kind, text) => page.locator(`.toast.${kind}`, { hasText: text }).first().waitFor();

before(async () => {
  folder = await mkdtemp(join(tmpdir(), 'zuvo-admin-pages-'));
  browser = await launchBrowser();
  store = await startStore({ admins: [OWNER], settings: { google: 'on', store_name: 'ร้านทดสอบ' } });
  owner = await signIn(store, OWNER);
  await createGame(store, owner.token, { id: 'quillmoor', title: 'Quillmoor', price_lifetime: 150 });
  devshell = await startDevshell({ server: store.url });
});

after(async () => {
  await browser?.close();
  await devshell?.stop();
  await store?.stop();
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe('back office', () => {
  let buyer;
  let rejected;

  before(async () => {
    buyer = await signIn(store, 'buyer@example.com', 'ผู้ซื้อ ใจดี');
    rejected = await signIn(store, 'evil@example.com', HOSTILE);
    await orderWithSlip(buyer.token, 'quillmoor', 'Ref 0001');
    await orderWithSlip(rejected.token, 'quillmoor', 'Ref 0002');
    await signInAsOwner();
  });

  test('a customer sees no back office, and its requests are refused', async () => {
    const shell = await startDevshell({ server: store.url });
    const customer = await openLauncher(browser, shell);
    try {
      await customer.page.click('[data-google]');
      await signInThroughStore(browser, shell, { email: 'buyer@example.com', name: 'ผู้ซื้อ ใจดี' });
      await customer.page.locator('.shell').waitFor();
      assert.equal(await customer.page.locator('[data-nav=admin]').count(), 0);
      await customer.page.evaluate(async () => (await import('/js/app.js')).nav('admin', { tab: 'games' }));
      assert.equal(await customer.page.locator('.subtabs').count(), 0);
      assert.equal((await api(store, '/api/admin/orders?status=pending', { token: buyer.token })).status, 403);
      assert.equal((await api(store, '/api/admin/games', { token: buyer.token })).status, 403);
    } finally {
      await customer.context.close();
      await shell.stop();
    }
  });

  test('slip review: every slip shown, one approved, one rejected with a reason', async () => {
    await page.click('[data-nav=admin]');
    await page.locator('.subtabs [data-tab=orders].on').waitFor();
    assert.equal(await page.locator('.subtabs [data-tab=orders] .badge').textContent(), '2');
    assert.deepEqual(await page.locator('.subtabs button').allTextContents(), [
      'สลิปรอตรวจ 2', 'เกม', 'ลูกค้า', 'ไฟล์ Launcher',
    ]);
    assert.equal(await page.locator('.filters .pill.on').textContent(), 'รอตรวจ');
    const cards = page.locator('.slip-card');
    assert.equal(await cards.count(), 2);
    await until(async () => (await page.locator('.slip-img img').count()) === 2, { what: 'both slips' });
    // server texts stay text
    assert.match(await cards.nth(1).textContent(), /<img src=x onerror=/);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.match(await cards.nth(0).textContent(), /ผู้ซื้อ ใจดี · buyer@example.com/);
    assert.match(await cards.nth(0).textContent(), /ซื้อขาด/);
    await screenshot(page, 'admin-slips.png');

    // the big view of a slip
    await cards.nth(0).locator('.slip-img').click();
    await page.locator('.modal img.zoom').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.modal-wrap').waitFor({ state: 'detached' });

    // approve: the button stays disabled during the request, the list redraws without it
    await cards.nth(0).locator('[data-approve]').click();
    await toastShown('ok', 'อนุมัติแล้ว ลูกค้าเล่นได้เลย');
    await until(async () => (await page.locator('.slip-card').count()) === 1, { what: 'the redraw' });
    assert.equal(await page.locator('[data-nav=admin] .badge').textContent(), '1');
    const games = await api(store, '/api/games', { token: buyer.token });
    assert.equal(games.body.games.find((g) => g.id === 'quillmoor').license.kind, 'lifetime');

    // reject with a typed reason
    await page.locator('.slip-card [data-reject]').click();
    const field = page.locator('.modal input');
    assert.equal(await field.inputValue(), 'ยอดเงินไม่ตรง / ไม่พบรายการโอน');
    await field.fill('  ยอดไม่ครบ  ');
    await page.click('.modal [data-ok]');
    await page.locator('.empty h3').filter({ hasText: 'ไม่มีสลิปรอตรวจ' }).waitFor();
    const orders = await api(store, '/api/orders', { token: rejected.token });
    assert.equal(orders.body.orders[0].status, 'rejected');
    assert.equal(orders.body.orders[0].note, 'ยอดไม่ครบ');
    assert.equal(await page.locator('[data-nav=admin] .badge').isHidden(), true);

    // decided orders show their chip, date and note instead of buttons
    await page.click('.filters [data-status=all]');
    await until(async () => (await page.locator('.slip-card').count()) === 2, { what: 'every order' });
    assert.equal(await page.locator('.slip-card [data-approve]').count(), 0);
    assert.equal(await page.locator('.slip-card .chip.ok').count(), 1);
    assert.equal(await page.locator('.slip-card .chip.bad').count(), 1);
    assert.match(await page.locator('.slip-card').filter({ has: page.locator('.chip.bad') }).textContent(), /ยอดไม่ครบ/);
  });

  test('games table, a new game with a cover and two screenshots, priced and published', async () => {
    await page.click('.subtabs [data-tab=games]');
    await page.locator('.table .tr.g-cols.link').first().waitFor();
    assert.deepEqual(await page.locator('.tr.th.g-cols > *').allTextContents(), ['', 'เกม', 'ราคา', 'Mac', 'Windows', 'สถานะ']);
    assert.match(await page.locator('.tr.link').first().textContent(), /Quillmoor[\s\S]*quillmoor · เกม[\s\S]*ซื้อขาด ฿150[\s\S]*ขายอยู่/);
    await screenshot(page, 'admin-games.png');

    await page.click('[data-add]');
    await page.locator('form.form').waitFor();
    assert.equal(await page.locator('form h2').textContent(), 'เพิ่มเกมใหม่');
    assert.deepEqual(await page.locator('.build p.small.muted:last-child').allTextContents(), [
      'สร้างเกมก่อนแล้วค่อยอัปโหลด', 'สร้างเกมก่อนแล้วค่อยอัปโหลด',
    ]);
    assert.equal(await page.locator('.build [data-upload]').count(), 0);

    // the id rule stops a submit: one letter, a capital, a leading hyphen
    for (const bad of ['a', 'Ab', '-ab']) {
      await page.fill('input[name=id]', bad);
      assert.equal(await page.locator('input[name=id]').evaluate((el) => el.checkValidity()), false, bad);
    }
    await page.fill('input[name=id]', 'ab');
    assert.equal(await page.locator('input[name=id]').evaluate((el) => el.checkValidity()), true);

    const pictures = [];
    for (const name of ['cover.png', 'shot-1.png', 'shot-2.png']) {
      pictures.push(join(folder, name));
      await writeFile(pictures.at(-1), tinyPng);
    }
    await devshell.queueDialogs(pictures);
    await page.click('.cover-pick');
    await page.locator('.cover-pick img').waitFor();
    await page.click('.shot.add');
    await page.locator('.shot img').first().waitFor();
    await page.click('.shot.add');
    await until(async () => (await page.locator('.shot:not(.add) img').count()) === 2, { what: 'two shots' });

    await page.fill('input[name=id]', 'river-tale');
    await page.fill('input[name=title]', 'นิทานสายน้ำ');
    await page.click('.kind-pick label:has-text("แอพ")');
    assert.equal(await page.locator('.kind-pick .pill.on').textContent(), 'แอพ');
    await page.click('.kind-pick label:has-text("เกม")');
    await page.fill('input[name=tagline]', 'ล่องเรือไปตามแม่น้ำ');
    await page.fill('textarea[name=description]', 'บรรทัดแรก\nบรรทัดสอง');
    assert.equal(await page.locator('input[name=price]').isDisabled(), true);
    await page.check('input[name=lifetime]');
    await page.fill('input[name=price]', '120');
    await page.check('input[name=published]');
    await page.fill('input[name=sort]', '');
    await screenshot(page, 'admin-editor-new.png');
    await page.click('form [type=submit]');
    await toastShown('ok', 'สร้างเกมแล้ว อัปโหลดไฟล์เกมได้เลย');
    await page.locator('form h2', { hasText: 'แก้ไข นิทานสายน้ำ' }).waitFor();
    assert.equal(await page.locator('input[name=id]').isDisabled(), true);
    assert.equal(await page.locator('.build [data-upload]').count(), 2);
    assert.deepEqual(await page.locator('.build .ver-input').evaluateAll((els) => els.map((el) => el.value)), ['1.0.0', '1.0.0']);

    const shop = await api(store, '/api/games');
    const made = shop.body.games.find((g) => g.id === 'river-tale');
    assert.ok(made, 'the new game is in the shop');
    assert.equal(made.title, 'นิทานสายน้ำ');
    assert.equal(made.price_lifetime, 120);
    assert.equal(made.shots.length, 2);
    assert.match(made.cover_id, /^[0-9a-f]{32}$/);
    assert.equal(made.description, 'บรรทัดแรก\nบรรทัดสอง');
    assert.equal((await fetch(`${store.url}/api/img/${made.shots[1]}`)).status, 200);

    // unticking the price sends null; an emptied price with the tick sends 0 (free)
    await page.uncheck('input[name=lifetime]');
    await page.click('form [type=submit]');
    await toastShown('ok', 'บันทึกแล้ว');
    let admin = await api(store, '/api/admin/games', { token: owner.token });
    assert.equal(admin.body.games.find((g) => g.id === 'river-tale').price_lifetime, null);
    await page.check('input[name=lifetime]');
    await page.fill('input[name=price]', '');
    await page.click('.shot .x >> nth=0');
    await page.click('form [type=submit]');
    const saved = await until(async () => {
      const listed = await api(store, '/api/admin/games', { token: owner.token });
      const game = listed.body.games.find((g) => g.id === 'river-tale');
      return game.price_lifetime === 0 && game;
    }, { what: 'the second save' });
    assert.equal(saved.price_lifetime, 0);
    assert.deepEqual(saved.shots, [made.shots[1]]);
    await screenshot(page, 'admin-editor.png');
  });

  test('a game with orders is not deleted; one without is', async () => {
    await page.evaluate(async () => (await import('/js/app.js')).nav('admin', { tab: 'games', edit: 'quillmoor' }));
    await page.locator('[data-delete]').click();
    assert.equal(await page.locator('.modal h3').textContent(), 'ลบ Quillmoor?');
    await page.click('.modal [data-ok]');
    await page.locator('.toast.error').first().waitFor();
    await page.evaluate(async () => (await import('/js/app.js')).nav('admin', { tab: 'games', edit: 'river-tale' }));
    await page.locator('[data-delete]').click();
    await page.click('.modal [data-ok]');
    await page.locator('.table .tr.link').first().waitFor();
    assert.equal(await page.locator('.tr.link[data-id=river-tale]').count(), 0);
    assert.deepEqual(errors, []);
  });

  test('nextVersion', async () => {
    const cases = [[null, '1.0.0'], ['', '1.0.0'], ['1.0.9', '1.0.10'], ['2', '3'], ['1.0.0-beta', '1.0.0-beta'],
      ['r7', 'r8'], ['1.007', '1.8'], ['9007199254740993', '9007199254740994']];
    for (const [version, next] of cases) assert.equal(await pageCall(page, 'admin', 'nextVersion', version), next, String(version));
  });
});
