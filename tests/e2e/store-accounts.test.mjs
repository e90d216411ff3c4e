// zuvo-store accounts: the sign-in page flow, e-mail sign-up and sign-in, sign-out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setOwnerPassword, startStore } from './lib/store.mjs';
import { until } from './lib/pages.mjs';
import { api, signIn, startSignIn, submitSignInForm } from './lib/store-client.mjs';

let store;
before(async () => {
  store = await startStore({ admins: ['owner@zuvo.test'] });
});
after(async () => {
  await store?.stop();
});

test('sign-in page: start, pending polls, the Thai form, done exactly once', async () => {
  const started = await startSignIn(store, 45678);
  assert.equal(started.status, 200);
  const { login_id, poll_token, url } = started.body;
  assert.ok(url.startsWith(`${store.url}/signin/`), url);
  assert.match(poll_token, /^[0-9a-f]{64}$/);

  const poll = () => api(store, '/api/auth/google/poll', { body: { login_id, poll_token } });
  assert.deepEqual((await poll()).body, { status: 'pending' });
  // Another poll token can't read this sign-in.
  const stolen = await api(store, '/api/auth/google/poll', { body: { login_id, poll_token: 'f'.repeat(64) } });
  assert.equal(stolen.status, 404);

  const page = await fetch(url);
  assert.equal(page.status, 200);
  const html = await page.text();
  assert.match(html, /<html lang="th">/);
  assert.match(html, /<input[^>]*name="email"/);
  assert.match(html, /<input[^>]*name="name"/);
  assert.match(html, /<button[^>]*type="submit"/);
  assert.match(html, /เข้าสู่ระบบ/);
  assert.doesNotMatch(html, /google/i, 'the page must not pretend to be Google');
  assert.match(page.headers.get('content-security-policy'), /default-src 'none'/);

  const bad = await fetch(url, { method: 'POST', body: new URLSearchParams({ email: 'not-an-email', name: 'x' }) });
  assert.equal(bad.status, 400);
  assert.match(await bad.text(), /อีเมลไม่ถูกต้อง/);
  assert.deepEqual((await poll()).body, { status: 'pending' });

  // The browser is sent back to the launcher on its own computer, with a one-time proof.
  const done = await submitSignInForm(url, { email: ' Player@Example.COM ', name: 'ผู้เล่น <หนึ่ง>' });
  assert.equal(done.submitted.status, 303);
  assert.match(done.location, new RegExp(`^http://127\\.0\\.0\\.1:45678/signed-in\\?login_id=${login_id}&proof=[0-9a-f]{64}$`));
  assert.deepEqual((await poll()).body, { status: 'pending' }, 'no proof, no session');
  const wrongProof = await api(store, '/api/auth/google/poll', { body: { login_id, poll_token, proof: 'e'.repeat(64) } });
  assert.deepEqual(wrongProof.body, { status: 'pending' });

  const finished = await api(store, '/api/auth/google/poll', { body: { login_id, poll_token, proof: done.proof } });
  assert.equal(finished.body.status, 'done');
  assert.match(finished.body.token, /^[0-9a-f]{64}$/);
  assert.equal(finished.body.user.email, 'player@example.com');
  assert.equal(finished.body.user.name, 'ผู้เล่น <หนึ่ง>');
  assert.equal(finished.body.user.role, 'customer');
  // Once only: the sign-in is gone and its page says so.
  assert.equal((await api(store, '/api/auth/google/poll', { body: { login_id, poll_token, proof: done.proof } })).status, 404);
  assert.equal((await fetch(url)).status, 410);

  const me = await api(store, '/api/me', { token: finished.body.token });
  assert.equal(me.status, 200);
  assert.equal(me.body.user.email, 'player@example.com');

  // Signing in again with the same address reaches the same account.
  const again = await signIn(store, 'player@example.com', 'อีกชื่อ');
  assert.equal(again.user.id, finished.body.user.id);
  assert.equal(again.user.name, 'ผู้เล่น <หนึ่ง>');
});

test('a sign-in link passed to the owner signs in nobody but the browser it ends in', async () => {
  // A stranger starts a sign-in (their launcher listens on their own computer) and gets the
  // owner to complete it. The owner's browser is sent to a loopback address on the owner's
  // computer; the stranger's polls never see the proof, so they never get the session.
  const stranger = await startSignIn(store, 51234);
  const { login_id, poll_token, url } = stranger.body;
  const relayed = await submitSignInForm(url, { email: 'owner@zuvo.test', name: 'x', password: store.adminPassword });
  assert.equal(relayed.submitted.status, 303);
  assert.equal(new URL(relayed.location).hostname, '127.0.0.1');
  for (const proof of [undefined, '', '0'.repeat(64), relayed.proof.toUpperCase()]) {
    const polled = await api(store, '/api/auth/google/poll', { body: { login_id, poll_token, proof } });
    assert.deepEqual(polled.body, { status: 'pending' }, String(proof));
  }
  // A launcher that names no loopback port can't start a sign-in at all.
  for (const body of [undefined, {}, { loopback_port: 0 }, { loopback_port: 70000 }, { loopback_port: '8080' }]) {
    const refused = await api(store, '/api/auth/google/start', body === undefined ? { method: 'POST' } : { body });
    assert.equal(refused.status, 400, JSON.stringify(body));
    assert.equal(refused.body.code, 'update_launcher');
  }
});

test('admins named on the command line get the role "admin"', async () => {
  const { user } = await signIn(store, 'OWNER@zuvo.test', 'เจ้าของร้าน');
  assert.equal(user.role, 'admin');
});

test('an admin address signs in on the page only with its password', async () => {
  for (const password of [undefined, 'wrong password']) {
    const started = await startSignIn(store);
    const form = new URLSearchParams({ email: 'owner@zuvo.test', name: 'ใครก็ได้' });
    if (password) form.set('password', password);
    const submitted = await fetch(started.body.url, { method: 'POST', body: form });
    assert.equal(submitted.status, 400, `password ${password}`);
    const polled = await api(store, '/api/auth/google/poll', {
      body: { login_id: started.body.login_id, poll_token: started.body.poll_token },
    });
    assert.equal(polled.body.status, 'pending');
  }
  const { user } = await signIn(store, 'owner@zuvo.test', 'x', store.adminPassword);
  assert.equal(user.role, 'admin');
});

test('an owner address can\'t be registered; only the server\'s command sets its password', async () => {
  const squatted = await api(store, '/api/register', {
    body: { email: 'Owner@zuvo.test', name: 'คนแปลกหน้า', password: 'squatter password' },
  });
  assert.equal(squatted.status, 403);
  assert.equal(squatted.body.code, 'owner_account');
  const login = await api(store, '/api/login', { body: { email: 'owner@zuvo.test', password: 'squatter password' } });
  assert.equal(login.status, 401);

  // A second owner, whose account doesn't exist yet, gets it from the command.
  const fresh = await startStore({ admins: ['boss@zuvo.test'] });
  try {
    assert.equal((await api(fresh, '/api/login', { body: { email: 'boss@zuvo.test', password: fresh.adminPassword } })).status, 200);
    await setOwnerPassword(fresh.dataDir, 'boss@zuvo.test', 'a newer password');
    assert.equal((await api(fresh, '/api/login', { body: { email: 'boss@zuvo.test', password: fresh.adminPassword } })).status, 401);
    const renewed = await api(fresh, '/api/login', { body: { email: 'boss@zuvo.test', password: 'a newer password' } });
    assert.equal(renewed.body.user.role, 'admin');
  } finally {
    await fresh.stop();
  }
});

test('an address registered before it is named with --admin stays a customer until the owner takes it over', async () => {
  const dataDir = await mkdtemp(path.join(tmpdir(), 'zuvo-store-'));
  const open = await startStore({ dataDir });
  let squatted;
  try {
    const registered = await api(open, '/api/register', { body: { email: 'later-owner@zuvo.test', name: 'คนแปลกหน้า', password: 'squatter password' } });
    assert.equal(registered.status, 200);
    squatted = registered.body.token;
  } finally {
    await open.stop();
  }
  const named = await startStore({ dataDir, admins: ['later-owner@zuvo.test'] });
  try {
    // The store answers before its standard error reaches the test: wait for the line.
    await until(() => /--admin later-owner@zuvo\.test: .* stays a customer/.test(named.log()), { timeout: 10_000, what: 'the start-up line' });
    const login = await api(named, '/api/login', { body: { email: 'later-owner@zuvo.test', password: 'squatter password' } });
    for (const token of [squatted, login.body.token]) {
      assert.equal((await api(named, '/api/me', { token })).body.user.role, 'customer');
      assert.equal((await api(named, '/api/admin/stats', { token })).status, 403);
    }
    await setOwnerPassword(dataDir, 'later-owner@zuvo.test', 'the owner password');
    assert.equal((await api(named, '/api/me', { token: squatted })).status, 401, 'its sessions end');
    assert.equal((await api(named, '/api/login', { body: { email: 'later-owner@zuvo.test', password: 'squatter password' } })).status, 401);
    const owner = await api(named, '/api/login', { body: { email: 'later-owner@zuvo.test', password: 'the owner password' } });
    assert.equal(owner.body.user.role, 'admin');
    assert.equal((await api(named, '/api/admin/stats', { token: owner.body.token })).status, 200);
  } finally {
    await named.stop();
    await rm(dataDir, { recursive: true, force: true });
  }
});

test('register, log in, log out', async () => {
  const registered = await api(store, '/api/register', {
    body: { email: 'reg@example.com', name: 'สมาชิก', password: 'correct horse' },
  });
  assert.equal(registered.status, 200);
  assert.match(registered.body.token, /^[0-9a-f]{64}$/);
  assert.equal(registered.body.user.email, 'reg@example.com');

  const cases = [
    [{ email: 'reg@example.com', name: 'x', password: 'another pass' }, 409, 'exists'],
    [{ email: 'short@example.com', name: 'x', password: 'short' }, 400, 'bad_request'],
    [{ email: 'nope', name: 'x', password: 'long enough' }, 400, 'bad_request'],
    [{ email: 'noname@example.com', name: '', password: 'long enough' }, 400, 'bad_request'],
  ];
  for (const [body, status, code] of cases) {
    const result = await api(store, '/api/register', { body });
    assert.equal(result.status, status, JSON.stringify(body));
    assert.equal(result.body.code, code);
    assert.ok(result.body.error.length > 0);
  }

  const wrong = await api(store, '/api/login', { body: { email: 'reg@example.com', password: 'wrong pass' } });
  assert.equal(wrong.status, 401);
  assert.notEqual(wrong.body.code, 'auth');
  const unknown = await api(store, '/api/login', { body: { email: 'ghost@example.com', password: 'whatever1' } });
  assert.equal(unknown.status, 401);

  const login = await api(store, '/api/login', { body: { email: 'REG@example.com', password: 'correct horse' } });
  assert.equal(login.status, 200);
  const token = login.body.token;
  assert.equal((await api(store, '/api/me', { token })).status, 200);
  assert.equal((await api(store, '/api/logout', { token, method: 'POST' })).status, 200);
  const after = await api(store, '/api/me', { token });
  assert.equal(after.status, 401);
  assert.equal(after.body.code, 'auth');
  // The other session of the same account lives on.
  assert.equal((await api(store, '/api/me', { token: registered.body.token })).status, 200);
});

test('an account with a password needs it on the sign-in page too', async () => {
  const started = await startSignIn(store);
  const refused = await fetch(started.body.url, {
    method: 'POST',
    body: new URLSearchParams({ email: 'reg@example.com', name: 'ใครก็ได้' }),
  });
  assert.equal(refused.status, 400);
  const polled = await api(store, '/api/auth/google/poll', {
    body: { login_id: started.body.login_id, poll_token: started.body.poll_token },
  });
  assert.equal(polled.body.status, 'pending');
  const { user } = await signIn(store, 'reg@example.com', '', 'correct horse');
  assert.equal(user.email, 'reg@example.com');
});

test('tokens: missing, malformed and unknown ones answer 401 "auth"', async () => {
  for (const headers of [{}, { Authorization: 'Bearer ' + '0'.repeat(64) }, { Authorization: 'Bearer nonsense' }, { Authorization: 'Basic abc' }]) {
    const result = await api(store, '/api/me', { headers });
    assert.equal(result.status, 401, JSON.stringify(headers));
    assert.equal(result.body.code, 'auth');
    assert.match(result.body.error, /[\u0E00-\u0E7F]/, 'the message is Thai');
  }
});

test('sign-in switched off: start is refused with a Thai message', async () => {
  const off = await startStore({ settings: { google: false } });
  try {
    const result = await startSignIn(off);
    assert.equal(result.status, 403);
    assert.match(result.body.error, /Google/);
    assert.equal((await api(off, '/api/config')).body.google, false);
  } finally {
    await off.stop();
  }
});
