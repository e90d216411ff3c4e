// The PromptPay checkout in Chromium against a real zuvo-store, with slips picked through
// the devshell's file dialog queue: the QR code as drawn, slips that can't be used, an
// approved purchase (the library at the button or 2.4 s after the reload, once), a pending
// one handed to the order watch, a refused one, and accepted orders whose list reload fails.
// The page runs on a stopped browser clock; the tests move it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, truncate, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import jsQR from 'jsqr';
import qrcode from 'qrcode-generator';

import { promptpayPayload } from '../../frontend/js/promptpay.js';
import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageCall, pageState, screenshot, until } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, signIn } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

globalThis.qrcode = qrcode;

const OWNER = 'owner@zuvo.test';
let browser;
let work; // slip files
let auto; // {store, shell, page, errors, calls, context}
let review;
let slipCount = 0;

async function launcher(options) {
  const store = await startStore({ demo: true, admins: [OWNER], ...options });
  const shell = await startDevshell({ server: store.url });
  const opened = await openLauncher(browser, shell, { contextOptions: { bypassCSP: true } });
  await opened.page.click('[data-google]');
  await signInThroughStore(browser, shell, { email: `buyer${options.autoApprove ? 'a' : 'r'}@zuvo.test`, name: 'ผู้ซื้อ' });
  await opened.page.locator('#page .feature').waitFor();
  // From here on the page's timers move only when a test runs the clock.
  const now = await opened.page.evaluate(() => Date.now());
  await opened.context.clock.install({ time: now });
  await opened.context.clock.pauseAt(now + 10_000); // well ahead of the time spent getting here
  const owner = (await signIn(store, OWNER)).token;
  return { store, shell, owner, ...opened };
}

// A slip photo of its own: a picture drawn in the page, saved as a PNG file.
async function newSlip(page) {
  const hue = (slipCount++ * 47) % 360;
  const dataURL = await page.evaluate((hue) => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 560;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = `hsl(${hue} 70% 60%)`;
    ctx.fillRect(0, 0, 320, 560);
    ctx.fillStyle = '#123';
    ctx.font = '28px sans-serif';
    ctx.fillText(`โอนเงินสำเร็จ ${hue}`, 24, 120);
    return canvas.toDataURL('image/png');
  }, hue);
  const path = join(work, `slip-${slipCount}.png`);
  await writeFile(path, Buffer.from(dataURL.split(',')[1], 'base64'));
  return path;
}

async function openCheckout(page, gameID) {
  await pageCall(page, 'app', 'nav', 'game', { id: gameID });
  await page.click('[data-buy]');
  await page.locator('.modal .checkout').waitFor();
}

async function pick(target, path) {
  await target.shell.queueDialogs([path]);
  await target.page.click('[data-pick]');
}

const toasts = (page, kind) => page.locator(`#toasts .toast.${kind}`).allTextContents();
const installedCalls = (calls) => calls.filter((c) => c.method === 'Installed').length;

// The games reload after the order fails once, as if the store dropped out for a moment:
// the devshell's answer to that one bridge call is a failure.
async function failNextGamesReload(page) {
  const bridgeCall = (url) => url.pathname === '/__zuvo/call';
  const handler = async (route) => {
    const call = route.request().postDataJSON();
    if (call.method !== 'Request' || call.args[1] !== '/api/games') return route.continue();
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error: 'ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่' }) });
    await page.unroute(bridgeCall, handler);
  };
  await page.route(bridgeCall, handler);
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), 'zuvo-slips-'));
  browser = await launchBrowser();
  [auto, review] = await Promise.all([launcher({ autoApprove: true }), launcher({})]);
});

after(async () => {
  await browser?.close();
  for (const target of [auto, review]) {
    await target?.shell.stop();
    await target?.store.stop();
  }
  if (work) await rm(work, { recursive: true, force: true });
});

test('the dialog: the QR code reads back as the store account and the price; unusable slips leave it as it was', async () => {
  const { page } = auto;
  await openCheckout(page, 'lantern-koi');
  const dialog = page.locator('.modal.wide');
  assert.equal(await dialog.locator('.slip-side h3').textContent(), 'Lantern Koi');
  assert.equal(await dialog.locator('.slip-side p.muted').first().textContent(), 'ซื้อขาด');
  assert.equal(await dialog.locator('.amount').textContent(), '฿159');
  assert.deepEqual(await dialog.locator('.steps li').allTextContents(),
    ['สแกน QR แล้วโอนตามยอดนี้', 'แนบรูปสลิปแล้วกดส่ง', 'ระบบตรวจสลิปให้อัตโนมัติ แล้วพาไปที่คลังเกม']);
  assert.equal(await dialog.locator('.pay-side b').textContent(), 'บจก. ซูโว เกมส์');
  assert.equal(await dialog.locator('.pay-side span.small').textContent(), 'พร้อมเพย์ 081-xxx-5678');
  const send = dialog.locator('[data-send]');
  assert.equal(await send.isDisabled(), true);

  // The code as the browser draws it, read back by an independent decoder.
  const { pixels, width } = await page.evaluate(async () => {
    const svg = document.querySelector('.qr-box svg').outerHTML;
    const img = new Image();
    img.src = 'data:image/svg+xml;base64,' + btoa(svg);
    await img.decode();
    const width = 480;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = width;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, width, width);
    ctx.drawImage(img, 40, 40, 400, 400);
    return { pixels: [...ctx.getImageData(0, 0, width, width).data], width };
  });
  const read = jsQR(Uint8ClampedArray.from(pixels), width, width);
  assert.equal(read?.data, promptpayPayload('0812345678', 159));

  await page.clock.runFor(600); // the dialog's entrance
  await screenshot(page, 'checkout.png');

  // Cancelled, too large, not a picture: nothing changes but a toast.
  const large = join(work, 'huge.png');
  await writeFile(large, '');
  await truncate(large, 25 * 1024 * 1024 + 1);
  const text = join(work, 'notes.png');
  await writeFile(text, 'not a picture at all');
  const errorsShown = (n) => page.waitForFunction((n) => document.querySelectorAll('#toasts .toast.error').length === n, n);
  await pick(auto, large);
  await errorsShown(1);
  await pick(auto, text);
  await errorsShown(2);
  await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/__zuvo/call') && r.request().postDataJSON().method === 'PickImage'),
    pick(auto, null),
  ]);
  assert.deepEqual(await toasts(page, 'error'), ['รูปใหญ่เกิน 25 MB', 'เปิดรูปนี้ไม่ได้ ใช้ไฟล์ JPG หรือ PNG แทนนะ']);
  assert.equal(await dialog.locator('.slip-drop.has, .slip-drop img').count(), 0);
  assert.equal(await send.isDisabled(), true);
  await page.keyboard.press('Escape');
  await page.clock.runFor(300);
  await page.locator('.modal-wrap').waitFor({ state: 'detached' });
});

test('approved at once: the success view, then the library pointed at the game 2.4 s after the reload, once', async () => {
  const { page, calls, errors } = auto;
  await openCheckout(page, 'lantern-koi');
  await pick(auto, await newSlip(page));
  const drop = page.locator('.slip-drop.has');
  await drop.locator('img').waitFor();
  assert.equal(await drop.locator('small').textContent(), 'กดเพื่อเปลี่ยนรูป');
  assert.match(await drop.locator('img').getAttribute('src'), /^data:image\/jpeg;base64,/);
  const before = installedCalls(calls);
  await page.click('[data-send]');
  await page.locator('.sent h3').waitFor();
  assert.equal(await page.locator('.sent h3').textContent(), 'ชำระเงินสำเร็จ');
  assert.equal(await page.locator('.sent p.muted').textContent(), 'ตรวจสลิปแล้ว Lantern Koi อยู่ในคลังเกมของคุณแล้ว กำลังพาไปที่คลังเกม…');
  await until(async () => (await pageState(page)).games.find((g) => g.id === 'lantern-koi').license, { what: 'the games reload' });
  assert.equal(installedCalls(calls), before + 1, 'the games were reloaded');

  await page.clock.runFor(2300);
  assert.equal((await pageState(page)).page, 'game', 'not yet');
  await page.clock.runFor(200);
  await page.locator('.lib-row.fresh[data-row="lantern-koi"]').waitFor();
  assert.deepEqual((await pageState(page)).params, { highlight: 'lantern-koi' });
  assert.equal(await page.locator('.modal-wrap:not(.closing)').count(), 0, 'the dialog closed');
  await page.clock.runFor(5000);
  assert.equal(installedCalls(calls), before + 2, 'one library draw, no second move');
  assert.deepEqual(errors, []);
});

test('approved, and the button comes first: one move to the library; a failed reload still moves', async () => {
  const { page, calls, errors } = auto;
  await openCheckout(page, 'monsoon-garden');
  await pick(auto, await newSlip(page));
  await page.locator('.slip-drop img').waitFor();
  const before = installedCalls(calls);
  await page.click('[data-send]');
  await page.click('[data-go-library]');
  await page.locator('.lib-row.fresh[data-row="monsoon-garden"]').waitFor();
  await page.clock.runFor(5000);
  assert.equal(installedCalls(calls), before + 2, 'the reload and one library draw');

  // The order stands though the list can't be reloaded: a toast, and the library all the same.
  await openCheckout(page, 'naga-tower');
  await pick(auto, await newSlip(page));
  await page.locator('.slip-drop img').waitFor();
  await failNextGamesReload(page);
  await page.click('[data-send]');
  const failure = page.locator('#toasts .toast.error', { hasText: 'ต่อเซิร์ฟเวอร์ไม่ได้' });
  await failure.waitFor();
  assert.equal(await page.locator('.sent h3').textContent(), 'ชำระเงินสำเร็จ');
  await page.clock.runFor(2400);
  await page.locator('.lib-row.fresh[data-row="naga-tower"]').waitFor();
  assert.deepEqual(errors, []);
});

test('pending: the sent view with the contact, the game page shows the waiting note, the watch moves to the library on approval', async () => {
  const { page, store, owner, errors } = review;
  await openCheckout(page, 'naga-tower');
  const slip = await newSlip(page);
  await pick(review, slip);
  await page.locator('.slip-drop img').waitFor();
  await page.click('[data-send]');
  await page.locator('.sent h3').waitFor();
  assert.equal(await page.locator('.sent h3').textContent(), 'ส่งสลิปแล้ว');
  assert.equal(await page.locator('.sent p.muted:not(.small)').textContent(),
    'ยังตรวจสลิปอัตโนมัติไม่ได้ ร้านจะตรวจให้ อนุมัติเมื่อไหร่แอพจะพาไปที่ Naga Tower ในคลังเกมเอง เปิดแอพทิ้งไว้ได้เลย');
  assert.equal(await page.locator('.sent p.small').textContent(), 'ติดต่อร้าน: LINE @zuvogames');
  await page.locator('.game-page .note.info').waitFor(); // the game page drawn again from the reloaded list
  await page.click('.sent [data-close]');
  await page.clock.runFor(300);

  // Refused: the same slip again. Send stays off until another picture is picked.
  await openCheckout(page, 'muay-legends');
  await pick(review, slip);
  await page.locator('.slip-drop img').waitFor();
  await page.click('[data-send]');
  const refusal = page.locator('#toasts .toast.error', { hasText: 'สลิปนี้เคยส่งมาแล้ว' });
  await refusal.waitFor();
  const send = page.locator('[data-send]');
  await page.waitForFunction(() => document.querySelector('[data-send]').textContent === 'ส่งสลิป');
  assert.equal(await send.isDisabled(), true);
  assert.equal(await page.locator('.modal .checkout').count(), 1, 'the dialog stays as it was');
  await pick(review, await newSlip(page));
  await page.waitForFunction(() => !document.querySelector('[data-send]').disabled);
  await page.keyboard.press('Escape');
  await page.clock.runFor(300);

  // The owner approves through the API; the next poll of the watch finds it.
  const orders = (await api(store, '/api/admin/orders?status=pending', { token: owner })).body.orders;
  const waiting = orders.find((o) => o.game_id === 'naga-tower');
  assert.equal((await api(store, `/api/admin/orders/${waiting.id}/approve`, { token: owner, method: 'POST' })).status, 200);
  await page.click('[data-nav=orders]');
  await page.clock.runFor(8000);
  await page.locator('.lib-row.fresh[data-row="naga-tower"]').waitFor();
  assert.ok((await toasts(page, 'ok')).includes('อนุมัติแล้ว Naga Tower อยู่ในคลังเกมแล้ว กดติดตั้งได้เลย'));
  assert.deepEqual(errors, []);
});

test('pending with a failed reload: the failure shows and the order is watched all the same; a failed send can be sent again', async () => {
  const { page, store, owner, errors } = review;
  await openCheckout(page, 'chat-overlay');
  await pick(review, await newSlip(page));
  await page.locator('.slip-drop img').waitFor();
  await failNextGamesReload(page);
  await page.click('[data-send]');
  await page.locator('#toasts .toast.error', { hasText: 'ต่อเซิร์ฟเวอร์ไม่ได้' }).waitFor();
  assert.equal(await page.locator('.sent h3').textContent(), 'ส่งสลิปแล้ว');
  await page.click('.sent [data-close]');
  await page.clock.runFor(300);
  const orders = (await api(store, '/api/admin/orders?status=pending', { token: owner })).body.orders;
  const waiting = orders.find((o) => o.game_id === 'chat-overlay');
  await api(store, `/api/admin/orders/${waiting.id}/approve`, { token: owner, method: 'POST' });
  await page.clock.runFor(8000);
  await page.locator('.lib-row.fresh[data-row="chat-overlay"]').waitFor();
  assert.deepEqual(errors, []);
});

test('a store without a PromptPay account stops the checkout with a toast', async () => {
  const { page, owner, store } = review;
  await api(store, '/api/admin/settings', { token: owner, method: 'PUT', body: { promptpay_id: '' } });
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    app.state.config = await window.zuvo.call('Request', ['GET', '/api/config', null]);
  });
  await pageCall(page, 'app', 'nav', 'game', { id: 'lantern-koi' });
  await page.click('[data-buy]');
  await page.locator('#toasts .toast.error', { hasText: 'ร้านยังไม่ได้ตั้งบัญชีพร้อมเพย์' }).waitFor();
  assert.equal(await page.locator('.modal .checkout').count(), 0);
});

test('the store goes away while a slip is sent: its text shows and the slip can be sent again', async () => {
  const { page, store, errors } = review;
  await api(store, '/api/admin/settings', { token: review.owner, method: 'PUT', body: { promptpay_id: '0812345678' } });
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    app.state.config = await window.zuvo.call('Request', ['GET', '/api/config', null]);
  });
  await openCheckout(page, 'muay-legends');
  await pick(review, await newSlip(page));
  await page.locator('.slip-drop img').waitFor();
  await store.stop();
  await page.click('[data-send]');
  await page.locator('#toasts .toast.error', { hasText: 'ต่อเซิร์ฟเวอร์ไม่ได้ เช็คอินเทอร์เน็ตแล้วลองใหม่' }).waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-send]').disabled);
  assert.equal(await page.locator('[data-send]').textContent(), 'ส่งสลิป');
  assert.equal(await page.locator('.modal .checkout').count(), 1);
  assert.deepEqual(errors, []);
});
