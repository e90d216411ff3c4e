// zuvo-store orders: the slip check's three outcomes, the owner's review, claims.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readdir, utimes, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startStore } from './lib/store.mjs';
import { api, signIn, createGame, placeOrder, uniqueJpeg, uniquePng, tinyPng } from './lib/store-client.mjs';

let store, admin, alice, bob;
before(async () => {
  store = await startStore({ admins: ['owner@zuvo.test'] });
  admin = (await signIn(store, 'owner@zuvo.test', 'เจ้าของ')).token;
  alice = (await signIn(store, 'alice@example.com', 'อลิซ')).token;
  bob = (await signIn(store, 'bob@example.com', 'บ็อบ')).token;
  await createGame(store, admin, { id: 'paid-one', title: 'Paid One', price_lifetime: 159 });
  await createGame(store, admin, { id: 'paid-two', title: 'Paid Two', price_lifetime: 99.5 });
  await createGame(store, admin, { id: 'free-one', title: 'Free One', price_lifetime: 0 });
  await createGame(store, admin, { id: 'not-for-sale', title: 'Soon', price_lifetime: null });
  await createGame(store, admin, { id: 'hidden-one', title: 'Hidden', price_lifetime: 50, published: false });
});
after(async () => {
  await store?.stop();
});

const gameOf = async (token, id) => (await api(store, '/api/games', { token })).body.games.find((g) => g.id === id);

test('a pending order waits with a reason, shows on the game, and approval grants the game', async () => {
  const placed = await placeOrder(store, alice, 'paid-one');
  assert.equal(placed.status, 200);
  const order = placed.body.order;
  assert.equal(order.status, 'pending');
  assert.equal(order.amount, 159);
  assert.equal(order.game_title, 'Paid One');
  assert.equal(order.kind, 'lifetime');
  assert.equal(order.note, '');

  const game = await gameOf(alice, 'paid-one');
  assert.equal(game.pending_order, true);
  assert.equal('license' in game, false);
  assert.equal((await gameOf(bob, 'paid-one')).pending_order, false);

  const stats = await api(store, '/api/admin/stats', { token: admin });
  assert.equal(stats.body.pending_orders, 1);
  const queue = await api(store, '/api/admin/orders?status=pending', { token: admin });
  const listed = queue.body.orders.find((o) => o.id === order.id);
  assert.equal(listed.user_email, 'alice@example.com');
  assert.equal(listed.user_name, 'อลิซ');
  assert.ok(listed.auto_note.length > 0, 'the automatic check says why it waits');
  assert.equal(listed.decided_at, null);

  const approved = await api(store, `/api/admin/orders/${order.id}/approve`, { token: admin, method: 'POST' });
  assert.equal(approved.status, 200);
  assert.equal(approved.body.order.status, 'approved');
  assert.ok(approved.body.order.decided_at > 0);
  const owned = await gameOf(alice, 'paid-one');
  assert.ok(owned.license, 'the game is owned after approval');
  assert.equal(owned.pending_order, false);
  // Deciding twice is refused, and an owned game can't be bought again.
  assert.equal((await api(store, `/api/admin/orders/${order.id}/reject`, { token: admin, body: { note: 'x' } })).status, 409);
  assert.equal((await placeOrder(store, alice, 'paid-one')).status, 409);
  assert.equal((await api(store, '/api/admin/stats', { token: admin })).body.pending_orders, 0);
});

test('rejection keeps the reason for the customer; the customer list is newest first', async () => {
  const first = (await placeOrder(store, bob, 'paid-two')).body.order;
  const second = (await placeOrder(store, bob, 'paid-one')).body.order;
  assert.equal(first.amount, 99.5);
  const rejected = await api(store, `/api/admin/orders/${first.id}/reject`, {
    token: admin,
    body: { note: '  ยอดเงินไม่ตรง  ' },
  });
  assert.equal(rejected.status, 200);
  assert.equal(rejected.body.order.status, 'rejected');
  assert.equal(rejected.body.order.note, 'ยอดเงินไม่ตรง');
  assert.equal((await gameOf(bob, 'paid-two')).license, undefined);

  const mine = await api(store, '/api/orders', { token: bob });
  assert.deepEqual(mine.body.orders.map((o) => o.id), [second.id, first.id]);
  const shown = mine.body.orders[1];
  assert.deepEqual(Object.keys(shown).sort(), ['amount', 'created_at', 'game_id', 'game_title', 'id', 'kind', 'note', 'status']);
  assert.equal(shown.note, 'ยอดเงินไม่ตรง');

  const all = await api(store, '/api/admin/orders?status=all', { token: admin });
  assert.ok(all.body.orders.length >= 3);
  const onlyRejected = await api(store, '/api/admin/orders?status=rejected', { token: admin });
  assert.ok(onlyRejected.body.orders.every((o) => o.status === 'rejected'));
  assert.equal((await api(store, '/api/admin/orders?status=weird', { token: admin })).status, 400);
});

test('a slip sent before is refused at once for anyone else; its sender sending it again gets the first order', async () => {
  const slip = uniqueJpeg();
  const original = await placeOrder(store, alice, 'paid-two', slip);
  assert.equal(original.body.order.status, 'pending');
  const again = await placeOrder(store, bob, 'paid-two', slip);
  assert.equal(again.status, 200);
  assert.equal(again.body.order.status, 'rejected');
  assert.match(again.body.order.note, /สลิป/);
  // The same order sent again (its answer was lost on the way) is the first order, not a
  // duplicate of it.
  const before = (await api(store, '/api/orders', { token: alice })).body.orders.length;
  const retried = await placeOrder(store, alice, 'paid-two', slip);
  assert.equal(retried.status, 200);
  assert.deepEqual(retried.body.order, original.body.order);
  assert.equal((await api(store, '/api/orders', { token: alice })).body.orders.length, before);
});

test('one slip sent with several orders at once: one order keeps it, the others are duplicates', async () => {
  const ids = ['race-a', 'race-b', 'race-c', 'race-d', 'race-e', 'race-f'];
  for (const id of ids) await createGame(store, admin, { id, price_lifetime: 20 });
  const slip = uniqueJpeg(300_000);
  const results = await Promise.all(ids.map((id) => placeOrder(store, bob, id, slip)));
  assert.deepEqual(results.map((r) => r.status), ids.map(() => 200), JSON.stringify(results.map((r) => r.body)));
  const statuses = results.map((r) => r.body.order.status).sort();
  assert.deepEqual(statuses, ['pending', 'rejected', 'rejected', 'rejected', 'rejected', 'rejected']);
  for (const r of results.filter((r) => r.body.order.status === 'rejected')) assert.match(r.body.order.note, /สลิปนี้เคยส่งมาแล้ว/);
  const left = (await readdir(path.join(store.dataDir, 'slips'))).filter((name) => name.includes('.tmp'));
  assert.deepEqual(left, []);
});

test('with --auto-approve a fresh slip grants the game at once; a repeated one is still refused', async () => {
  const auto = await startStore({ admins: ['owner@zuvo.test'], autoApprove: true });
  try {
    const owner = (await signIn(auto, 'owner@zuvo.test')).token;
    const buyer = (await signIn(auto, 'buyer@example.com')).token;
    await createGame(auto, owner, { id: 'auto-game', price_lifetime: 120 });
    await createGame(auto, owner, { id: 'auto-two', price_lifetime: 80 });
    await createGame(auto, owner, { id: 'auto-junk', price_lifetime: 80 });
    // Only a whole picture of a slip's size is approved unseen; the rest wait for the owner.
    const notSlips = [
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00]),
      uniqueJpeg(),
      uniquePng(30, 30),
      uniquePng().subarray(0, 5000),
    ];
    for (const junk of notSlips) {
      const held = await placeOrder(auto, buyer, 'auto-junk', junk);
      assert.equal(held.body.order?.status, 'pending', `${junk.length} bytes: ${JSON.stringify(held.body)}`);
      await api(auto, `/api/admin/orders/${held.body.order.id}/reject`, { token: owner, body: {} });
    }
    const slip = uniquePng();
    const placed = await placeOrder(auto, buyer, 'auto-game', slip);
    assert.equal(placed.body.order.status, 'approved');
    const games = (await api(auto, '/api/games', { token: buyer })).body.games;
    assert.ok(games.find((g) => g.id === 'auto-game').license);
    const repeated = await placeOrder(auto, buyer, 'auto-two', slip);
    assert.equal(repeated.body.order.status, 'rejected');
    // Sent again for the game it bought, the slip answers with that approved order.
    const retried = await placeOrder(auto, buyer, 'auto-game', slip);
    assert.equal(retried.status, 200, JSON.stringify(retried.body));
    assert.deepEqual(retried.body.order, placed.body.order);
    assert.equal(games.find((g) => g.id === 'auto-two').license, undefined);

    // Twelve orders for one game at once, each with its own slip: one is approved and
    // charged, the others are refused as already owned.
    await createGame(auto, owner, { id: 'raced', price_lifetime: 349 });
    const racer = (await signIn(auto, 'racer@example.com')).token;
    const results = await Promise.all(Array.from({ length: 12 }, () => placeOrder(auto, racer, 'raced', uniquePng())));
    const approved = results.filter((r) => r.status === 200 && r.body.order.status === 'approved');
    assert.equal(approved.length, 1, JSON.stringify(results.map((r) => r.status)));
    for (const refused of results.filter((r) => r.status !== 200)) {
      assert.equal(refused.status, 409);
      assert.equal(refused.body.error, 'คุณมีเกมนี้อยู่แล้ว');
    }
    const charged = (await api(auto, '/api/orders', { token: racer })).body.orders.filter((o) => o.status === 'approved');
    assert.equal(charged.length, 1);
  } finally {
    await auto.stop();
  }
});

test('the owner can approve only one order per customer and game', async () => {
  const carol = (await signIn(store, 'carol@example.com')).token;
  const first = (await placeOrder(store, carol, 'paid-two')).body.order;
  const second = (await placeOrder(store, carol, 'paid-two')).body.order;
  assert.equal((await api(store, `/api/admin/orders/${first.id}/approve`, { token: admin, method: 'POST' })).status, 200);
  const again = await api(store, `/api/admin/orders/${second.id}/approve`, { token: admin, method: 'POST' });
  assert.equal(again.status, 409);
  assert.equal(again.body.code, 'owned');
  assert.equal((await api(store, `/api/admin/orders/${second.id}/reject`, { token: admin, body: { note: 'ซ้ำ' } })).status, 200);
});

test('orders are refused for games that are free, not on sale, hidden or unknown, and for bad slips', async () => {
  const cases = [
    ['free-one', 400],
    ['not-for-sale', 400],
    ['hidden-one', 404],
    ['no-such-game', 404],
    ['../../etc', 404],
  ];
  for (const [id, status] of cases) {
    const result = await placeOrder(store, bob, id);
    assert.equal(result.status, status, id);
    assert.ok(result.body.error && result.body.code, id);
  }
  const slipCases = [
    [{ slip_mime: 'image/jpeg', slip_b64: Buffer.from('<svg onload=alert(1)>').toString('base64') }, 415],
    [{ slip_mime: 'image/jpeg', slip_b64: '%%% not base64 %%%' }, 400],
    [{ slip_mime: 'text/html', slip_b64: uniqueJpeg().toString('base64') }, 415],
    [{ slip_mime: 'image/jpeg', slip_b64: '' }, 400],
    [{ slip_mime: 'image/jpeg', slip_b64: uniqueJpeg(4 * 1024 * 1024 + 1).toString('base64') }, 413],
  ];
  for (const [slip, status] of slipCases) {
    const result = await api(store, '/api/orders', { token: bob, body: { game_id: 'paid-two', kind: 'lifetime', ...slip } });
    assert.equal(result.status, status, JSON.stringify(slip).slice(0, 80));
  }
  const kind = await api(store, '/api/orders', {
    token: bob,
    body: { game_id: 'paid-two', kind: 'monthly', slip_mime: 'image/jpeg', slip_b64: uniqueJpeg().toString('base64') },
  });
  assert.equal(kind.status, 400);
  // A PNG slip is fine and keeps its type.
  const png = await api(store, '/api/orders', {
    token: bob,
    body: { game_id: 'paid-two', kind: 'lifetime', slip_mime: 'image/png', slip_b64: tinyPng.toString('base64') },
  });
  assert.equal(png.status, 200);
  const picture = await api(store, `/api/orders/${png.body.order.id}/slip`, { token: bob });
  assert.equal(picture.headers.get('content-type'), 'image/png');
  assert.deepEqual(picture.body, tinyPng);
});

test('claim: free published games only, and claiming twice is harmless', async () => {
  assert.equal((await api(store, '/api/claim', { token: bob, body: { game_id: 'free-one' } })).status, 200);
  assert.equal((await api(store, '/api/claim', { token: bob, body: { game_id: 'free-one' } })).status, 200);
  assert.ok((await gameOf(bob, 'free-one')).license);
  assert.equal((await gameOf(alice, 'free-one')).license, undefined);
  assert.equal((await api(store, '/api/claim', { token: bob, body: { game_id: 'paid-two' } })).status, 400);
  assert.equal((await api(store, '/api/claim', { token: bob, body: { game_id: 'hidden-one' } })).status, 404);
  assert.equal((await api(store, '/api/claim', { body: { game_id: 'free-one' } })).status, 401);
});

test('the catalogue lists published games only, in sort order, with prices as set', async () => {
  await api(store, '/api/admin/games/free-one', { token: admin, method: 'PUT', body: { sort: -5 } });
  const games = (await api(store, '/api/games', { token: alice })).body.games;
  assert.equal(games[0].id, 'free-one');
  assert.equal(games.find((g) => g.id === 'hidden-one'), undefined);
  assert.equal(games.find((g) => g.id === 'not-for-sale').price_lifetime, null);
  assert.equal(games.find((g) => g.id === 'free-one').price_lifetime, 0);
  // Signed out, the list shows no ownership.
  const anonymous = (await api(store, '/api/games')).body.games;
  assert.ok(anonymous.every((g) => !('license' in g) && g.pending_order === false));
});

test('orders, slips and pictures survive a restart', async () => {
  const folder = await startStore({ admins: ['owner@zuvo.test'] });
  const dataDir = folder.dataDir;
  let token, orderId, slip;
  try {
    const owner = (await signIn(folder, 'owner@zuvo.test')).token;
    token = (await signIn(folder, 'keeper@example.com')).token;
    await createGame(folder, owner, { id: 'kept', price_lifetime: 10 });
    slip = uniqueJpeg();
    orderId = (await placeOrder(folder, token, 'kept', slip)).body.order.id;
    // Kill without warning: nothing answered may be lost.
    process.kill(folder.pid, 'SIGKILL');
    // What a kill in the middle of writes leaves behind: a build being assembled, a slip and
    // a picture whose rows never came, a temporary file of a durable write, a gone upload.
    const leftovers = ['builds/g-win-1.0.0-0011223344556677.zip.tmp', 'builds/orphan.zip',
      'slips/' + 'ab'.repeat(32) + '.jpg', 'images/' + 'cd'.repeat(16), 'slips/x.jpg.tmp-0a0b0c',
      'uploads/' + 'ef'.repeat(16) + '/1.part'];
    // They are an hour old: a folder shared by store processes (on PostgreSQL) keeps newer
    // files, which another process may be writing before their rows.
    const hourAgo = new Date(Date.now() - 2 * 3600_000);
    for (const name of leftovers) {
      await mkdir(path.dirname(path.join(dataDir, name)), { recursive: true });
      await writeFile(path.join(dataDir, name), 'leftover');
      await utimes(path.join(dataDir, name), hourAgo, hourAgo);
      await utimes(path.dirname(path.join(dataDir, name)), hourAgo, hourAgo);
    }
    const fresh = 'slips/' + '12'.repeat(32) + '.jpg';
    await writeFile(path.join(dataDir, fresh), 'being written');
    const shared = Boolean(process.env.ZUVO_TEST_POSTGRES);
    const slipsBefore = await readdir(path.join(dataDir, 'slips'));
    const again = await startStore({ admins: ['owner@zuvo.test'], dataDir });
    try {
      for (const name of leftovers) assert.equal(existsSync(path.join(dataDir, name)), false, name);
      assert.equal(existsSync(path.join(dataDir, 'uploads', 'ef'.repeat(16))), false);
      assert.equal(existsSync(path.join(dataDir, fresh)), shared);
      assert.equal((await readdir(path.join(dataDir, 'slips'))).length, slipsBefore.length - (shared ? 2 : 3));
      const orders = (await api(again, '/api/orders', { token })).body.orders;
      assert.deepEqual(orders.map((o) => o.id), [orderId]);
      const picture = await api(again, `/api/orders/${orderId}/slip`, { token });
      assert.deepEqual(picture.body, slip);
    } finally {
      await again.stop();
    }
  } finally {
    await folder.stop();
  }
});
