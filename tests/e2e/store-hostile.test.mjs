// zuvo-store against hostile input: SQL quotes, path tricks, oversize and malformed bodies,
// non-pictures, and the game editor's rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startStore } from './lib/store.mjs';
import { api, signIn, createGame, placeOrder, tinyPng } from './lib/store-client.mjs';

let store, admin, customer;
before(async () => {
  store = await startStore({ admins: ['owner@zuvo.test'] });
  admin = (await signIn(store, 'owner@zuvo.test')).token;
  customer = (await signIn(store, "o'brien@example.com", "O'Brien \"; DROP TABLE users;--")).token;
});
after(async () => {
  await store?.stop();
});

test('SQL quotes in titles and searches are plain text', async () => {
  const title = "Robert'); DROP TABLE games;--";
  const game = await createGame(store, admin, { id: 'quotes', title, tagline: "it's \"quoted\"", price_lifetime: 5 });
  assert.equal(game.title, title);
  assert.equal((await api(store, '/api/games')).body.games.find((g) => g.id === 'quotes').title, title);

  const search = async (q) => (await api(store, `/api/admin/users?q=${encodeURIComponent(q)}`, { token: admin })).body.users;
  assert.equal((await search("' OR '1'='1")).length, 0);
  assert.deepEqual((await search("o'brien")).map((u) => u.email), ["o'brien@example.com"]);
  assert.deepEqual((await search('DROP TABLE')).map((u) => u.email), ["o'brien@example.com"]);
  // LIKE wildcards match only themselves.
  assert.equal((await search('%')).length, 0);
  assert.equal((await search('_')).length, 0);
  assert.equal((await search('')).length, 2);
});

test('path tricks in ids never reach the disk', async () => {
  const paths = [
    '/api/img/..%2F..%2Fstore.db',
    '/api/img/../store.db',
    '/api/img/' + '0'.repeat(31) + 'g',
    '/api/download/..%2F..%2Fstore.db/win',
    '/api/download/quotes/..%2F..%2Fstore.db',
    '/update/win/..%2F..%2Fstore.db/Zuvo-win.zip',
    '/fonts/..%2F..%2Fstore.db',
    '/signin/..%2F..%2Fstore.db',
  ];
  for (const path of paths) {
    const result = await api(store, path, { token: admin });
    assert.ok(result.status === 404 || result.status === 400, `${path}: ${result.status}`);
    const text = Buffer.isBuffer(result.body) ? result.body.toString('latin1') : JSON.stringify(result.body);
    assert.equal(text.includes('SQLite format'), false, path);
  }
  for (const id of ['..%2Fquotes', '%2E%2E', 'QUOTES', 'a']) {
    const put = await api(store, `/api/admin/games/${id}`, { token: admin, method: 'PUT', body: { title: 'x' } });
    assert.equal(put.status, 404, id);
  }
});

test('oversize and malformed bodies are refused with JSON errors', async () => {
  const big = await api(store, '/api/login', { body: { email: 'a@b.co', password: 'x'.repeat(100_000) } });
  assert.equal(big.status, 413);
  assert.equal(big.body.code, 'too_large');
  const hugeOrder = await api(store, '/api/orders', { token: customer, raw: 'x'.repeat(7 * 1024 * 1024), headers: { 'Content-Type': 'application/json' } });
  assert.equal(hugeOrder.status, 413);
  for (const raw of ['{', '[]', '"text"', 'null', '{"email": 5}']) {
    const result = await api(store, '/api/login', { raw, headers: { 'Content-Type': 'application/json' } });
    assert.ok(result.status === 400 || result.status === 401, raw);
    assert.ok(result.body.error && result.body.code, raw);
  }
  const wrongTypes = [{ title: 42 }, { price_lifetime: '10' }, { published: 'yes' }, { shots: 'abc' }, { sort: 1.5 }, { kind: 'virus' }, { cover_id: '../../store.db' }];
  for (const body of wrongTypes) {
    const result = await api(store, '/api/admin/games/quotes', { token: admin, method: 'PUT', body });
    assert.equal(result.status, 400, JSON.stringify(body));
  }
  const unknown = await api(store, '/api/nothing-here');
  assert.equal(unknown.status, 404);
  assert.equal(unknown.body.code, 'not_found');
});

test('pictures: raster images only, stored with their own type', async () => {
  const svg = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');
  const html = Buffer.from('<html><script>alert(1)</script></html>');
  for (const [mime, bytes] of [['image/svg+xml', svg], ['image/png', html], ['image/png', Buffer.alloc(0)]]) {
    const result = await api(store, '/api/admin/images', { token: admin, body: { mime, data_b64: bytes.toString('base64') } });
    assert.ok(result.status === 415 || result.status === 400, mime);
  }
  const saved = await api(store, '/api/admin/images', { token: admin, body: { mime: 'image/jpeg', data_b64: tinyPng.toString('base64') } });
  assert.equal(saved.status, 200);
  assert.match(saved.body.id, /^[0-9a-f]{32}$/);
  const picture = await fetch(`${store.url}/api/img/${saved.body.id}`);
  assert.equal(picture.headers.get('content-type'), 'image/png', 'the type comes from the bytes');
  assert.ok(Buffer.from(await picture.arrayBuffer()).equals(tinyPng));
  // The picture can be a cover; an unknown picture can't.
  assert.equal((await api(store, '/api/admin/games/quotes', { token: admin, method: 'PUT', body: { cover_id: saved.body.id, shots: [saved.body.id] } })).status, 200);
  assert.equal((await api(store, '/api/admin/games/quotes', { token: admin, method: 'PUT', body: { shots: ['f'.repeat(32)] } })).status, 400);
});

test('game editor rules: ids, lengths, duplicates, deletion only without orders', async () => {
  const ids = [
    ['ab', 200], ['a'.repeat(32), 200], ['9-lives', 200],
    ['a', 400], ['a'.repeat(33), 400], ['-dash', 400], ['Upper', 400], ['under_score', 400], ['_launcher', 400], ['sp ace', 400], ["x'y", 400],
  ];
  for (const [id, status] of ids) {
    const result = await api(store, '/api/admin/games', { token: admin, body: { id, title: 'T' } });
    assert.equal(result.status, status, id);
  }
  assert.equal((await api(store, '/api/admin/games', { token: admin, body: { id: 'ab', title: 'T' } })).status, 409);
  const lengths = [
    [{ title: 'ก'.repeat(80) }, 200], [{ title: 'ก'.repeat(81) }, 400], [{ title: '   ' }, 400],
    [{ tagline: 'ข'.repeat(140) }, 200], [{ tagline: 'ข'.repeat(141) }, 400],
    [{ price_lifetime: -1 }, 400], [{ price_lifetime: 0.001 }, 400], [{ price_lifetime: 99.25 }, 200],
  ];
  for (const [body, status] of lengths) {
    assert.equal((await api(store, '/api/admin/games/ab', { token: admin, method: 'PUT', body })).status, status, JSON.stringify(body));
  }
  const edited = (await api(store, '/api/admin/games', { token: admin })).body.games.find((g) => g.id === 'ab');
  assert.equal(edited.title, 'ก'.repeat(80));
  assert.equal(edited.price_lifetime, 99.25);

  assert.equal((await api(store, '/api/admin/games/ab', { token: admin, method: 'PUT', body: { published: true } })).status, 200);
  assert.equal((await placeOrder(store, customer, 'ab')).status, 200);
  const refused = await api(store, '/api/admin/games/ab', { token: admin, method: 'DELETE' });
  assert.equal(refused.status, 409);
  assert.match(refused.body.error, /[\u0E00-\u0E7F]/);
  assert.equal((await api(store, '/api/admin/games/9-lives', { token: admin, method: 'DELETE' })).status, 200);
  assert.equal((await api(store, '/api/admin/games/9-lives', { token: admin, method: 'DELETE' })).status, 404);
});

test('settings: checked before they are stored', async () => {
  const bad = [{ promptpay_id: '12345' }, { store_name: '' }, { unknown_key: 'x' }, { google: 'maybe' }];
  for (const body of bad) {
    assert.equal((await api(store, '/api/admin/settings', { token: admin, method: 'PUT', body })).status, 400, JSON.stringify(body));
  }
  const saved = await api(store, '/api/admin/settings', {
    token: admin,
    method: 'PUT',
    body: { store_name: 'ร้านทดสอบ', promptpay_id: '081-234-5678', google: false, contact: 'LINE @test' },
  });
  assert.equal(saved.status, 200);
  const config = (await api(store, '/api/config')).body;
  assert.equal(config.store_name, 'ร้านทดสอบ');
  assert.equal(config.promptpay_id, '0812345678');
  assert.equal(config.google, false);
});

// Writes raw bytes to the store and reads until the server closes or `ms` pass; gives the
// status of the first answer (0 when none) and whether the server closed the connection.
function raw(store, chunks, { ms = 5000, pauseMs = 0 } = {}) {
  const { hostname, port } = new URL(store.url);
  return new Promise((resolve) => {
    const socket = net.connect(Number(port), hostname);
    let received = '';
    let closed = false;
    const done = () => {
      clearTimeout(timer);
      socket.destroy();
      const match = received.match(/^HTTP\/1\.1 (\d{3})/);
      resolve({ status: match ? Number(match[1]) : 0, closed, text: received });
    };
    const timer = setTimeout(done, ms);
    socket.on('data', (data) => (received += data.toString('latin1')));
    socket.on('error', () => {});
    socket.on('close', () => {
      closed = true;
      done();
    });
    socket.on('connect', async () => {
      for (const chunk of chunks) {
        if (socket.destroyed) return;
        socket.write(chunk);
        if (pauseMs) await new Promise((r) => setTimeout(r, pauseMs));
      }
    });
  });
}

test('HTTP bounds: chunked bodies, deep JSON, many headers, two lengths', async () => {
  // A chunked body has no length to check up front; it is cut at the path's limit all the same.
  const piece = 'x'.repeat(16 * 1024);
  const chunk = `${piece.length.toString(16)}\r\n${piece}\r\n`;
  const chunked = await raw(store, [
    'POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n',
    ...Array(64).fill(chunk),
  ]);
  assert.equal(chunked.status, 413);
  assert.ok(chunked.closed);

  const deep = await api(store, '/api/login', {
    raw: `{"email":${'['.repeat(20000)}${']'.repeat(20000)}}`,
    headers: { 'Content-Type': 'application/json' },
  });
  assert.equal(deep.status, 400);
  assert.equal(deep.body.code, 'bad_request');

  const headers = Array.from({ length: 3000 }, (_, i) => `X-Header-${i}: v\r\n`).join('');
  const many = await raw(store, [`GET /api/config HTTP/1.1\r\nHost: x\r\n${headers}\r\n`]);
  assert.equal(many.status, 431);

  const twoLengths = await raw(store, [
    'POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\n{}',
  ]);
  assert.equal(twoLengths.status, 400);
  assert.equal((await api(store, '/api/config')).status, 200);
});

test('routes match the path as sent; each segment is decoded after', async () => {
  const upload = await api(store, '/api/admin/images', { token: admin, body: { mime: 'image/png', data_b64: tinyPng.toString('base64') } });
  const id = upload.body.id;
  const cases = [
    ['/api/config', 200],
    ['/api%2Fconfig', 404],
    ['/api/%63onfig', 404],
    ['/api%2fadmin%2fstats', 404],
    [`/api/img/${id}`, 200],
    ['/api/img/%zz', 400],
  ];
  for (const [path, status] of cases) assert.equal((await api(store, path)).status, status, path);
  // A capture is decoded: "%71uotes" is the game "quotes", which has no build yet.
  for (const path of ['/api/download/quotes/win', '/api/download/%71uotes/win']) {
    const answer = await api(store, path, { token: admin });
    assert.equal(answer.body.error, 'เกมนี้ยังไม่มีไฟล์สำหรับเครื่องนี้', path);
  }
  assert.equal((await api(store, '/api/download/quotes%2Fwin', { token: admin })).status, 404);
});

test('a logged path can forge no line and carries no control character', async () => {
  await api(store, '/api/none%0a2026/01/01%2000:00:00%20POST%20/api/admin/orders/1/approve%20200%20127.0.0.1%00%1b');
  for (let tries = 0; !store.log().includes('GET /api/none') && tries < 50; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const lines = store.log().split('\n');
  assert.equal(lines.filter((line) => /^\S+ \S+ POST \/api\/admin\/orders\/1\/approve/.test(line)).length, 0);
  assert.equal(/[\x00-\x08\x0b-\x1f\x7f]/.test(store.log()), false);
  assert.ok(lines.some((line) => line.includes('GET /api/none')));
});

test('requests refused before a handler runs are logged with the client\'s address', async () => {
  const heads = [
    ['two lengths', 'POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\n{}', 400],
    ['headers too large', `GET /api/config HTTP/1.1\r\nHost: x\r\nX-Big: ${'y'.repeat(20_000)}\r\n\r\n`, 431],
    ['not HTTP', 'HELLO THERE\r\n\r\n', 400],
    // The second request on a kept-alive connection is malformed: its line must not be the
    // first request's method and path.
    ['after a good request', 'GET /api/config HTTP/1.1\r\nHost: x\r\n\r\nGET /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n', 400],
  ];
  for (const [name, head, status] of heads) {
    const before = store.log().length;
    const answer = await raw(store, [head]);
    assert.ok(answer.text.includes(`HTTP/1.1 ${status} `), name);
    let lines = [];
    for (let tries = 0; tries < 50; tries++) {
      lines = store.log().slice(before).split('\n').filter((line) => line.includes(` ${status} `));
      if (lines.length) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.equal(lines.length, 1, `${name}: ${store.log().slice(before)}`);
    assert.match(lines[0], / 127\.0\.0\.1$/, name);
    assert.doesNotMatch(lines[0], /\/api\/config/, name);
  }
});

test('a kept-alive connection is closed after 5 idle seconds', async () => {
  const started = Date.now();
  const idle = await raw(store, ['GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n'], { ms: 20_000 });
  assert.equal(idle.status, 200);
  assert.ok(idle.closed);
  const seconds = (Date.now() - started) / 1000;
  assert.ok(seconds > 4 && seconds < 7.5, `closed after ${seconds} s`);
});

test('large bodies are admitted only to senders who may send them', async () => {
  await createGame(store, admin, { id: 'budget-game', price_lifetime: 10 });
  // Enough strangers declaring a large body and sending nothing to hold the whole budget for
  // minutes, were they let in.
  const head = (path, auth = '') => [`POST ${path} HTTP/1.1\r\nHost: x\r\n${auth}Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n`];
  const strangers = Array.from({ length: 170 }, () => raw(store, head('/api/orders'), { ms: 8000 }));
  await new Promise((resolve) => setTimeout(resolve, 500));
  const placed = await placeOrder(store, customer, 'budget-game');
  assert.equal(placed.status, 200, JSON.stringify(placed.body));
  for (const refused of await Promise.all(strangers)) {
    assert.equal(refused.status, 401);
    assert.ok(refused.closed);
  }
  const cases = [
    ['/api/admin/images', '', 401],
    ['/api/admin/images', `Authorization: Bearer ${customer}\r\n`, 403],
    ['/api/admin/images', 'Authorization: Bearer nonsense\r\n', 401],
  ];
  for (const [path, auth, status] of cases) {
    assert.equal((await raw(store, head(path, auth), { ms: 3000 })).status, status, `${path} ${auth}`);
  }
  // A small body without a token still reaches its handler, which says why.
  const small = await api(store, '/api/orders', { body: { game_id: 'budget-game' } });
  assert.equal(small.status, 401);
  assert.equal(small.body.code, 'auth');
});

test('a range request gets that part of the picture, correctly labelled; a backwards one the whole', async () => {
  const upload = await api(store, '/api/admin/images', { token: admin, body: { mime: 'image/png', data_b64: tinyPng.toString('base64') } });
  const id = upload.body.id;
  const ranged = await fetch(`${store.url}/api/img/${id}`, { headers: { Range: 'bytes=0-10' } });
  assert.equal(ranged.status, 206);
  assert.equal(ranged.headers.get('content-type'), 'image/png');
  assert.equal(ranged.headers.get('content-range'), `bytes 0-10/${tinyPng.length}`);
  assert.deepEqual(Buffer.from(await ranged.arrayBuffer()), tinyPng.subarray(0, 11));
  const backwards = await api(store, `/api/img/${id}`, { headers: { Range: 'bytes=500-3' } });
  assert.equal(backwards.status, 200);
  assert.deepEqual(backwards.body, tinyPng);
});

test('wrong passwords: the account is locked for a while with a Thai message', async () => {
  const body = { email: 'guessed@example.com', name: 'x', password: 'the right password' };
  assert.equal((await api(store, '/api/register', { body })).status, 200);
  for (let i = 0; i < 10; i++) {
    const wrong = await api(store, '/api/login', { body: { email: body.email, password: `guess ${i}` } });
    assert.equal(wrong.status, 401);
  }
  for (const password of ['guess 11', body.password]) {
    const locked = await api(store, '/api/login', { body: { email: body.email, password } });
    assert.equal(locked.status, 429);
    assert.equal(locked.body.code, 'too_many');
    assert.match(locked.body.error, /[\u0E00-\u0E7F]/);
  }
});

test('slow clients are cut off by a whole-request deadline and never block others', async () => {
  // Forty clients each trickling one byte a second: ordinary requests still go straight
  // through, and each trickler is closed within the deadline, not kept alive by its bytes.
  const head = 'GET /api/config HTTP/1.1\r\nHost: x\r\nX-Slow: ' + 'a'.repeat(60);
  const started = Date.now();
  const slow = Array.from({ length: 40 }, () => raw(store, head.split(''), { ms: 20_000, pauseMs: 1000 }));
  await new Promise((r) => setTimeout(r, 1500));
  const quick = Date.now();
  assert.equal((await api(store, '/api/config')).status, 200);
  // Held up by the tricklers it would wait for their 10 s deadline; a loaded machine needs a margin.
  assert.ok(Date.now() - quick < 3000, 'an ordinary request is not held up');
  const results = await Promise.all(slow);
  for (const result of results) assert.ok(result.closed, 'the slow client was closed');
  assert.ok(Date.now() - started < 15_000, `closed after ${Date.now() - started} ms`);
});
