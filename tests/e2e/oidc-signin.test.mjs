// Sign-in through a real OpenID provider (oidc-provider on loopback): the launcher asks to
// sign in, the person logs in and consents at the provider, the store checks the ID token and
// the launcher's poll gets its token. Also what fails (refused consent, a replayed code, an
// unverified address, a password account), an owner address, and a key rotation.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { CLIENT_ID, signInAtProvider, startProviderStore } from './lib/oidc.mjs';
import { openLauncher, pageState } from './lib/pages.mjs';
import { nextOpenedURL } from './lib/signin.mjs';
import { ADMIN_PASSWORD, startStore } from './lib/store.mjs';
import { api, startSignIn } from './lib/store-client.mjs';

const BOSS = 'boss@example.test';
const KEEPER = 'keeper@example.test';
let browser;
let store;
let devshell;
let firstCallbackURL;

before(async () => {
  store = await startProviderStore({ admins: [BOSS], passwordOwners: [KEEPER], settings: { store_name: 'ร้านเกมซูโว' } });
  devshell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await devshell?.stop();
  await store?.stop();
});

// Presses the launcher's sign-in button and gives the provider address it opened.
async function pressSignIn(page) {
  await page.click('.auth [data-google]');
  await page.locator('.modal-wrap .modal').waitFor();
  return nextOpenedURL(devshell);
}

// Keeps the text of every error toast, which leaves the screen after a few seconds.
function recordToasts() {
  window.errorToasts = [];
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.classList?.contains('toast') && node.classList.contains('error')) window.errorToasts.push(node.textContent);
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

function openRecordingLauncher() {
  return openLauncher(browser, devshell, { initScript: recordToasts });
}

// The launcher ended its wait with an error toast and stays on the sign-in screen.
async function launcherRefused(page, text) {
  const shown = await page.waitForFunction(() => window.errorToasts.length > 0 && window.errorToasts, null, { timeout: 20_000 });
  assert.deepEqual(await shown.jsonValue(), [text]);
  await page.locator('.modal-wrap').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.shell').count(), 0);
  assert.equal((await pageState(page)).user, null);
}

async function signOut(page) {
  await page.click('[data-logout]');
  await page.locator('.auth [data-google]').waitFor();
}

test('signing in through the provider signs the launcher in with its verified address', async () => {
  const { page, context, errors } = await openLauncher(browser, devshell);
  const url = new URL(await pressSignIn(page));
  assert.equal(url.origin + url.pathname, `${store.provider.issuer}/auth`);
  const params = url.searchParams;
  assert.equal(params.get('client_id'), CLIENT_ID);
  assert.equal(params.get('redirect_uri'), `${store.url}/auth/callback`);
  assert.equal(params.get('response_type'), 'code');
  assert.equal(params.get('code_challenge_method'), 'S256');
  assert.match(params.get('code_challenge'), /^[A-Za-z0-9_-]{43}$/);
  assert.match(params.get('state'), /^[0-9a-f]{64}$/);
  assert.match(params.get('nonce'), /^[0-9a-f]{64}$/);
  assert.deepEqual(params.get('scope').split(' ').sort(), ['email', 'openid', 'profile']);

  const shown = await signInAtProvider(browser, url.href, { login: 'nok' });
  // The store sends the browser on to the launcher's loopback address with its proof.
  assert.equal(shown.heading, 'เข้าสู่ระบบเรียบร้อย');
  assert.ok(shown.fonts.includes('Mitr 600') && shown.fonts.includes('Mitr 400'), `faces drawn: ${shown.fonts}`);
  assert.match(shown.landedOn, /^http:\/\/127\.0\.0\.1:\d+\/signed-in\?login_id=[0-9a-f]{32}&proof=[0-9a-f]{64}$/);
  firstCallbackURL = shown.callbackURL;

  await page.locator('.shell').waitFor();
  assert.equal(await page.locator('.me .who b').textContent(), 'นกน้อย ใจดี');
  assert.equal(await page.locator('.me .who small').textContent(), 'nok@example.test');
  assert.equal((await pageState(page)).user.role, 'customer');
  await signOut(page);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a used callback and a replayed code end without a session', async () => {
  assert.ok(firstCallbackURL, 'the first sign-in ran');
  const context = await browser.newContext();
  const visitor = await context.newPage();
  // The same callback again: its sign-in is spent.
  let answer = await visitor.goto(firstCallbackURL);
  assert.equal(answer.status(), 410);
  assert.equal(await visitor.locator('h1').textContent(), 'ลิงก์นี้ถูกใช้ไปแล้ว');

  // The old code slipped into a new sign-in: the provider refuses it and the wait ends.
  const { page, context: launcherContext } = await openRecordingLauncher();
  const state = new URL(await pressSignIn(page)).searchParams.get('state');
  const code = new URL(firstCallbackURL).searchParams.get('code');
  answer = await visitor.goto(`${store.url}/auth/callback?${new URLSearchParams({ code, state })}`);
  assert.equal(answer.status(), 400);
  assert.equal(await visitor.locator('h1').textContent(), 'เข้าสู่ระบบไม่สำเร็จ');
  const reason = 'รหัสเข้าสู่ระบบนี้ใช้ไม่ได้แล้ว อาจถูกใช้ไปแล้วหรือหมดอายุ กดเข้าสู่ระบบในแอพ Zuvo อีกครั้ง';
  assert.equal(await visitor.locator('p').last().textContent(), reason);
  await launcherRefused(page, reason);
  assert.match(store.log(), /token endpoint refused the code: invalid_grant/);
  await context.close();
  await launcherContext.close();
});

test('refused consent and an unverified address end the wait with their reason', async () => {
  const cases = [
    { login: 'nok', refuse: true, reason: 'คุณไม่ได้อนุญาตให้ร้านใช้บัญชีนี้ จึงเข้าสู่ระบบไม่สำเร็จ กดเข้าสู่ระบบในแอพ Zuvo อีกครั้งถ้าต้องการ' },
    { login: 'unverified', reason: 'อีเมลของบัญชีนี้ยังไม่ได้ยืนยันกับผู้ให้บริการ ยืนยันอีเมลก่อนแล้วลองใหม่' },
  ];
  for (const { login, refuse, reason } of cases) {
    const { page, context } = await openRecordingLauncher();
    const shown = await signInAtProvider(browser, await pressSignIn(page), { login, refuse });
    assert.equal(shown.heading, 'เข้าสู่ระบบไม่สำเร็จ', login);
    assert.equal(shown.text, reason, login);
    await launcherRefused(page, reason);
    await context.close();
  }
  // Nothing half-made: no account for the unverified address.
  const keeper = await passwordLogin(KEEPER, ADMIN_PASSWORD);
  const users = await fetch(`${store.url}/api/admin/users?q=unverified`, { headers: { Authorization: `Bearer ${keeper.token}` } });
  assert.deepEqual((await users.json()).users, []);
});

async function passwordLogin(email, password) {
  const answer = await fetch(`${store.url}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  return { status: answer.status, ...(await answer.json()) };
}

test('an owner address vouched for by the provider becomes an owner; a password account is never joined', async () => {
  let { page, context } = await openLauncher(browser, devshell);
  await signInAtProvider(browser, await pressSignIn(page), { login: 'boss' });
  await page.locator('.shell').waitFor();
  assert.equal((await pageState(page)).user.role, 'admin');
  assert.equal(await page.locator('[data-nav="admin"]').count(), 1);
  await signOut(page);
  await context.close();

  // The operator's owner account keeps its password, and only that.
  ({ page, context } = await openRecordingLauncher());
  const shown = await signInAtProvider(browser, await pressSignIn(page), { login: 'keeper' });
  const reason = 'อีเมลนี้มีบัญชีที่ใช้รหัสผ่านในร้านอยู่แล้ว บัญชีนั้นเข้าสู่ระบบด้วยรหัสผ่านเท่านั้น ติดต่อร้านถ้าต้องการความช่วยเหลือ';
  assert.equal(shown.text, reason);
  await launcherRefused(page, reason);
  await context.close();
  const keeper = await passwordLogin(KEEPER, ADMIN_PASSWORD);
  assert.equal(keeper.status, 200);
  assert.equal(keeper.user.role, 'admin');
});

test('with a provider the stand-in page and public password registration are off', async () => {
  const registered = await fetch(`${store.url}/api/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'someone@example.test', name: 'Someone', password: 'long enough password' }),
  });
  assert.equal(registered.status, 403);
  assert.equal((await registered.json()).code, 'register_off');
  const start = (await startSignIn(store)).body;
  assert.ok(start.url.startsWith(`${store.provider.issuer}/auth?`));
  for (const method of ['GET', 'POST']) {
    const standIn = await fetch(`${store.url}/signin/${start.login_id}`, { method });
    assert.equal(standIn.status, 404, method);
  }
  // A customer's account has no password to sign in with.
  assert.equal((await passwordLogin('nok@example.test', 'any password at all')).status, 401);
  // The client secret shows nowhere.
  const keeper = await passwordLogin(KEEPER, ADMIN_PASSWORD);
  for (const path of ['/api/admin/settings', '/api/config']) {
    const text = await (await fetch(store.url + path, { headers: { Authorization: `Bearer ${keeper.token}` } })).text();
    assert.ok(!text.includes(store.clientSecret), path);
  }
  assert.ok(!store.log().includes(store.clientSecret));
});

test('keys rotated at the provider are picked up', async () => {
  const before = store.provider.keyId();
  store.provider.rotateKeys('ES256');
  assert.notEqual(store.provider.keyId(), before);
  const { page, context, errors } = await openLauncher(browser, devshell);
  const shown = await signInAtProvider(browser, await pressSignIn(page), { login: 'nok' });
  assert.equal(shown.heading, 'เข้าสู่ระบบเรียบร้อย', shown.text);
  await page.locator('.shell').waitFor();
  assert.equal(await page.locator('.me .who small').textContent(), 'nok@example.test');
  await signOut(page);
  assert.deepEqual(errors, []);
  await context.close();
});

test('without a provider the store says that sign-in is unverified', async () => {
  const demo = await startStore();
  try {
    assert.match(demo.log(), /sign-in is unverified/);
    const start = (await startSignIn(demo)).body;
    const page = await (await fetch(start.url)).text();
    assert.match(page, /ร้านทดลอง: หน้านี้ไม่ได้ตรวจสอบอีเมล/);
  } finally {
    await demo.stop();
  }
});

test('a provider that never answers costs the store nothing but its own sign-ins', async () => {
  // An issuer that takes connections and never says a word.
  const held = [];
  const silent = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const folder = await mkdtemp(path.join(tmpdir(), 'zuvo-silent-'));
  const secretFile = path.join(folder, 'secret.txt');
  await writeFile(secretFile, 'secret\n', { mode: 0o600 });
  const stuck = await startStore({
    args: ['--oidc-issuer', `http://127.0.0.1:${silent.address().port}`, '--oidc-client-id', 'zuvo',
      '--oidc-secret-file', secretFile, '--public-url', 'http://127.0.0.1:1'],
  });
  try {
    const timed = async (call) => {
      const started = Date.now();
      const result = await call();
      return { status: result.status, code: result.body?.code, ms: Date.now() - started };
    };
    // While the first fetch still waits for its time-out, and after it failed.
    for (const round of ['waiting', 'failed']) {
      if (round === 'failed') await new Promise((resolve) => setTimeout(resolve, 9000));
      const starts = Array.from({ length: 20 }, () => timed(() => startSignIn(stuck)));
      await new Promise((resolve) => setTimeout(resolve, 100));
      const config = await timed(() => api(stuck, '/api/config'));
      assert.equal(config.status, 200);
      assert.ok(config.ms < 1000, `${round}: /api/config took ${config.ms} ms`);
      for (const start of await Promise.all(starts)) {
        assert.equal(start.status, 502, round);
        assert.equal(start.code, 'provider');
        assert.ok(start.ms < 1000, `${round}: a start took ${start.ms} ms`);
      }
    }
  } finally {
    await stuck.stop();
    for (const socket of held) socket.destroy();
    silent.close();
    await rm(folder, { recursive: true, force: true });
  }
});
