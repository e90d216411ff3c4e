// zuvo-store access rights: signed out, customer, another customer and admin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import pathModule from 'node:path';
import { startStore } from './lib/store.mjs';
import { api, signIn, createGame, placeOrder } from './lib/store-client.mjs';

let store, admin, alice, bob, aliceOrder;
before(async () => {
  store = await startStore({ admins: ['owner@zuvo.test'], demo: true });
  admin = (await signIn(store, 'owner@zuvo.test')).token;
  alice = (await signIn(store, 'alice@example.com', 'Alice')).token;
  bob = (await signIn(store, 'bob@example.com', 'Bob')).token;
  await createGame(store, admin, { id: 'paid', price_lifetime: 10 });
  aliceOrder = (await placeOrder(store, alice, 'paid')).body.order;
  await api(store, '/api/claim', { token: alice, body: { game_id: 'tuk-tuk-rush' } });
});
after(async () => {
  await store?.stop();
});

const adminCalls = [
  ['GET', '/api/admin/stats'],
  ['GET', '/api/admin/orders?status=all'],
  ['POST', '/api/admin/orders/1/approve', {}],
  ['POST', '/api/admin/orders/1/reject', { note: '' }],
  ['GET', '/api/admin/games'],
  ['POST', '/api/admin/games', { id: 'new-game', title: 'x' }],
  ['PUT', '/api/admin/games/paid', { title: 'y' }],
  ['DELETE', '/api/admin/games/paid'],
  ['POST', '/api/admin/images', { mime: 'image/png', data_b64: '' }],
  ['GET', '/api/admin/users?q='],
  ['POST', '/api/admin/builds/start', { game_id: 'paid', platform: 'win', version: '1', entry: 'a.exe' }],
  ['PUT', '/api/admin/builds/part?key=k&part=1&upload_id=u', undefined, Buffer.from('x')],
  ['POST', '/api/admin/builds/finish', {}],
  ['POST', '/api/admin/builds/abort', {}],
  ['GET', '/api/admin/settings'],
  ['PUT', '/api/admin/settings', { store_name: 'hijacked' }],
];

test('every admin path: 401 signed out, 403 for a customer, and nothing changes', async () => {
  for (const [method, path, body, raw] of adminCalls) {
    const signedOut = await api(store, path, { method, body, raw });
    assert.equal(signedOut.status, 401, `${method} ${path} signed out`);
    assert.equal(signedOut.body.code, 'auth');
    const customer = await api(store, path, { method, body, raw, token: alice });
    assert.equal(customer.status, 403, `${method} ${path} as a customer`);
    assert.match(customer.body.error, /[\u0E00-\u0E7F]/);
  }
  const games = (await api(store, '/api/admin/games', { token: admin })).body.games;
  assert.equal(games.find((g) => g.id === 'paid').title, 'paid');
  assert.equal((await api(store, '/api/config')).body.store_name, 'Zuvo Games');
  assert.equal((await api(store, '/api/admin/stats', { token: admin })).body.pending_orders, 1);
});

test('admins reach the admin paths', async () => {
  for (const [method, path] of [['GET', '/api/admin/stats'], ['GET', '/api/admin/orders?status=all'], ['GET', '/api/admin/games'], ['GET', '/api/admin/users?q='], ['GET', '/api/admin/settings']]) {
    assert.equal((await api(store, path, { method, token: admin })).status, 200, path);
  }
  const users = (await api(store, '/api/admin/users?q=', { token: admin })).body.users;
  assert.deepEqual(users.map((u) => u.email).sort(), ['alice@example.com', 'bob@example.com', 'owner@zuvo.test']);
  assert.equal(users.find((u) => u.email === 'owner@zuvo.test').role, 'admin');
  const found = (await api(store, '/api/admin/users?q=ALI', { token: admin })).body.users;
  assert.deepEqual(found.map((u) => u.name), ['Alice']);
  assert.ok(found[0].created_at > 0);
});

test('orders and slips: only the owner and admins see them', async () => {
  assert.equal((await api(store, '/api/orders')).status, 401);
  const bobs = await api(store, '/api/orders', { token: bob });
  assert.deepEqual(bobs.body.orders, []);
  const alices = await api(store, '/api/orders', { token: alice });
  assert.deepEqual(alices.body.orders.map((o) => o.id), [aliceOrder.id]);
  assert.equal(JSON.stringify(alices.body).includes('@'), false, 'no e-mail in a customer answer');

  const slipPath = `/api/orders/${aliceOrder.id}/slip`;
  assert.equal((await api(store, slipPath)).status, 401);
  assert.equal((await api(store, slipPath, { token: bob })).status, 404);
  for (const token of [alice, admin]) {
    const slip = await api(store, slipPath, { token });
    assert.equal(slip.status, 200);
    assert.equal(slip.headers.get('content-type'), 'image/jpeg');
    assert.equal(slip.headers.get('x-content-type-options'), 'nosniff');
  }
  for (const id of ['999999', '0', '-1', 'abc', '1%27%20OR%201=1']) {
    assert.equal((await api(store, `/api/orders/${id}/slip`, { token: admin })).status, 404, id);
  }
  // Another customer's view of the catalogue shows none of Alice's orders or games.
  const seenByBob = (await api(store, '/api/games', { token: bob })).body.games;
  assert.ok(seenByBob.every((g) => !g.license && !g.pending_order));
});

test('downloads: signed out 401, not owned 403, owner and admin 200', async () => {
  const path = '/api/download/tuk-tuk-rush/win';
  assert.equal((await api(store, path)).status, 401);
  assert.equal((await api(store, path, { token: bob })).status, 403);
  for (const token of [alice, admin]) {
    const result = await api(store, path, { token });
    assert.equal(result.status, 200);
    assert.equal(result.headers.get('x-entry'), 'TukTukRush/bin/TukTukRush.exe');
    assert.equal(result.body.subarray(0, 4).toString('latin1'), 'PK\x03\x04');
  }
  // The hidden demo game can't be bought, claimed or downloaded by customers.
  assert.equal((await api(store, '/api/download/coral-deep/win', { token: bob })).status, 403);
  assert.equal((await api(store, '/api/download/coral-deep/win', { token: admin })).status, 200);
});

test('the demo store: settings, games and apps with pictures, every kind of price', async () => {
  const config = (await api(store, '/api/config')).body;
  assert.match(config.promptpay_id, /^0\d{9}$/);
  assert.equal(config.google, true);
  assert.ok(config.contact && config.promptpay_name);
  const games = (await api(store, '/api/games')).body.games;
  const demo = games.filter((g) => g.id !== 'paid');
  assert.ok(demo.length >= 9);
  assert.equal(demo.filter((g) => g.kind === 'app').length, 2);
  assert.ok(demo.some((g) => g.price_lifetime === 0));
  assert.ok(demo.some((g) => g.price_lifetime > 0));
  assert.ok(demo.some((g) => g.price_lifetime === null));
  assert.equal(games.find((g) => g.id === 'coral-deep'), undefined, 'the hidden game is not listed');
  for (const game of demo) {
    assert.ok(game.builds.win.size > 0, game.id);
    assert.equal(game.shots.length, 2);
    const cover = await fetch(`${store.url}/api/img/${game.cover_id}`);
    assert.equal(cover.status, 200);
    assert.equal(cover.headers.get('content-type'), 'image/png');
    assert.equal(cover.headers.get('x-content-type-options'), 'nosniff');
    assert.equal(cover.headers.get('access-control-allow-origin'), '*');
    const bytes = Buffer.from(await cover.arrayBuffer());
    assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
  }
});

test('every demo build unpacks with unzip and its entry runs without a display', async () => {
  const folder = await mkdtemp(pathModule.join(tmpdir(), 'zuvo-demo-'));
  try {
    for (const game of (await api(store, '/api/games', { token: admin })).body.games) {
      if (game.id === 'paid') continue;
      const download = await api(store, `/api/download/${game.id}/win`, { token: admin });
      const target = pathModule.join(folder, game.id);
      await writeFile(`${target}.zip`, download.body);
      execFileSync('unzip', ['-q', `${target}.zip`, '-d', target]);
      const env = { ...process.env };
      delete env.DISPLAY;
      const output = execFileSync(pathModule.join(target, download.headers.get('x-entry')), { cwd: target, env }).toString();
      assert.match(output, /started/, game.id);
    }
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
});
