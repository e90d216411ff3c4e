// zuvo-store's limits behind a trusted reverse proxy and under floods: whose address counts,
// sign-in starts, password guessing that can't lock the owner out, and a flood of sign-in
// forms that can't crowd out real sign-ins; and how a stopping store leaves the proxy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startStore } from './lib/store.mjs';
import { api, startSignIn } from './lib/store-client.mjs';

const OWNER = 'owner@zuvo.test';
let store;
before(async () => {
  store = await startStore({ admins: [OWNER], args: ['--trusted-proxy', '127.0.0.1'] });
});
after(async () => {
  await store?.stop();
});

const via = (address) => ({ 'X-Forwarded-For': address });
const login = (password, address) =>
  api(store, '/api/login', { body: { email: OWNER, password }, headers: address ? via(address) : {} });

test('behind a trusted proxy the client is the right-most address the proxies did not add', async () => {
  const plain = await startStore();
  try {
    const cases = [
      [store, '198.51.100.1', '198.51.100.1'],
      [store, '6.6.6.6, 198.51.100.2', '198.51.100.2'],
      [store, '198.51.100.3, 127.0.0.1', '198.51.100.3'],
      [store, '::ffff:198.51.100.4', '198.51.100.4'],
      [store, 'not an address', '127.0.0.1'],
      [store, '127.0.0.1', '127.0.0.1'],
      // Nobody else's header is believed.
      [plain, '198.51.100.5', '127.0.0.1'],
    ];
    for (const [at, forwarded, client] of cases) {
      const marker = `/api/none-${Math.random().toString(36).slice(2)}`;
      await api(at, marker, { headers: via(forwarded) });
      let line;
      for (let tries = 0; !line && tries < 50; tries++) {
        line = at.log().split('\n').find((l) => l.includes(marker));
        if (!line) await new Promise((resolve) => setTimeout(resolve, 20));
      }
      assert.ok(line?.endsWith(` 404 ${client}`), `${forwarded}: ${line}`);
    }
  } finally {
    await plain.stop();
  }
});

test('a flood of sign-in starts from one client neither stops other clients nor its own address for long', async () => {
  const flood = await Promise.all(Array.from({ length: 160 }, () => api(store, '/api/auth/google/start', { body: { loopback_port: 9 }, headers: via('203.0.113.7') })));
  assert.ok(flood.some((r) => r.status === 429), 'the flood is cut');
  assert.equal((await api(store, '/api/auth/google/start', { body: { loopback_port: 9 }, headers: via('203.0.113.8') })).status, 200);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal((await api(store, '/api/auth/google/start', { body: { loopback_port: 9 }, headers: via('203.0.113.7') })).status, 200, 'the address recovers in moments');
  assert.equal((await startSignIn(store)).status, 200);
});

test('wrong passwords lock only the guesser out; the owner is slowed down at most', async () => {
  for (let i = 0; i < 10; i++) assert.equal((await login(`guess ${i}`, '192.0.2.1')).status, 401);
  const locked = await login(store.adminPassword, '192.0.2.1');
  assert.equal(locked.status, 429);
  assert.equal(locked.body.code, 'too_many');
  // The account as a whole is only slowed down: one check every two seconds at each address
  // it doesn't know...
  const rushed = await Promise.all([login('again 1', '192.0.2.2'), login('again 2', '192.0.2.2'), login('again 3', '192.0.2.2')]);
  const slowed = rushed.filter((r) => r.status === 429);
  assert.ok(slowed.length >= 2 && slowed.every((r) => r.body.code === 'slow_down'), JSON.stringify(rushed.map((r) => r.body)));
  assert.match(slowed[0].body.error, /[\u0E00-\u0E7F]/);
  // ...so its owner, at another address, gets in.
  await new Promise((resolve) => setTimeout(resolve, 2100));
  const owner = await login(store.adminPassword, '192.0.2.200');
  assert.equal(owner.status, 200, JSON.stringify(owner.body));
  assert.equal(owner.body.user.role, 'admin');
});

test('a flood of sign-in forms for unknown sign-ins leaves the password threads to real sign-ins', async () => {
  const flood = async () => {
    const answers = await Promise.all(Array.from({ length: 200 }, () =>
      fetch(`${store.url}/signin/${'0'.repeat(32)}`, { method: 'POST', body: new URLSearchParams({ email: 'x@example.com', name: 'x', password: 'x' }) })
        .then(async (r) => { await r.arrayBuffer(); return r.status; })));
    return answers;
  };
  const player = { email: 'player@example.com', password: 'a player password' };
  assert.equal((await api(store, '/api/register', { body: { ...player, name: 'ผู้เล่น' } })).status, 200);
  // Registrations of a taken address hash nothing either.
  const taken = () => Promise.all(Array.from({ length: 100 }, () =>
    api(store, '/api/register', { body: { ...player, name: 'ซ้ำ' } }).then((r) => r.status)));
  const [floods, registrations, logins] = await Promise.all([
    Promise.all([flood(), flood()]),
    taken(),
    Promise.all(Array.from({ length: 8 }, () => api(store, '/api/login', { body: player }))),
  ]);
  assert.deepEqual(logins.map((r) => r.status), logins.map(() => 200), JSON.stringify(logins.map((r) => r.body)));
  assert.ok(floods.flat().every((status) => status === 410), 'unknown sign-ins are answered as gone');
  assert.ok(registrations.every((status) => status === 409), 'a taken address is answered as taken');
});

test('strangers guessing from many addresses keep the owner out neither at a known address nor at a new one', async () => {
  const player = { email: 'guarded@example.com', password: 'the owner of this one' };
  assert.equal((await api(store, '/api/register', { body: { ...player, name: 'เจ้าของ' } })).status, 200);
  const attempt = (password, address) => api(store, '/api/login', { body: { email: player.email, password }, headers: via(address) });
  // The owner's own device, which has signed in to this account before.
  assert.equal((await attempt(player.password, '192.0.2.80')).status, 200);
  // About five wrong guesses a second, spread over twenty addresses, for six seconds.
  let attacking = true;
  const attack = (async () => {
    const answers = [];
    for (let i = 0; attacking && i < 60; i++) {
      answers.push(attempt(`guess ${i}`, `198.18.0.${i % 20}`).then((r) => r.body.code));
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    return Promise.all(answers);
  })();
  await new Promise((resolve) => setTimeout(resolve, 2500));  // the account is slowed by now
  const owner = [];
  for (let i = 0; i < 6; i++) {
    owner.push((await attempt(player.password, '192.0.2.80')).status);
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  // A new address of the owner's is slowed on its own, not by the others' guesses.
  const fresh = await attempt(player.password, '192.0.2.81');
  attacking = false;
  const codes = await attack;
  // Every guess was a real check against the account (it is slowed by the second second).
  assert.ok(codes.length >= 20 && codes.every((code) => ['login', 'slow_down', 'too_many'].includes(code)), codes.join());
  assert.deepEqual(owner, owner.map(() => 200), 'the owner at a known address');
  assert.equal(fresh.status, 200, JSON.stringify(fresh.body));
});

test('a guesser refused to slow down is counted all the same, and soon locked out', async () => {
  const player = { email: 'rushed@example.com', password: 'the owner of this one' };
  assert.equal((await api(store, '/api/register', { body: { ...player, name: 'เจ้าของ' } })).status, 200);
  const attempt = (password, address) => api(store, '/api/login', { body: { email: player.email, password }, headers: via(address) });
  // Ten failures from elsewhere slow the account down for addresses it doesn't know.
  for (let i = 0; i < 10; i++) assert.equal((await attempt(`guess ${i}`, `198.18.1.${i}`)).status, 401);
  const codes = [];
  for (let i = 0; i < 12; i++) codes.push((await attempt(`rush ${i}`, '198.18.1.100')).body.code);
  assert.ok(codes.includes('slow_down'), codes.join());
  assert.equal(codes.at(-1), 'too_many', codes.join());
});

// Sends `request` on `socket` and gives the answer's head (status and headers) once it and
// its body (Content-Length) are in, or null when the connection closed first.
function exchange(socket, request) {
  return new Promise((resolve) => {
    if (socket.closed || socket.readyState === 'readOnly') return resolve(null);
    let got = Buffer.alloc(0);
    const done = (answer) => {
      socket.off('data', onData);
      socket.off('close', onClose);
      resolve(answer);
    };
    const onData = (chunk) => {
      got = Buffer.concat([got, chunk]);
      const end = got.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = got.subarray(0, end).toString('latin1');
      const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
      if (got.length >= end + 4 + length) done({ status: Number(head.split(' ')[1]), head });
    };
    const onClose = () => done(null);
    socket.on('data', onData);
    socket.on('close', onClose);
    socket.write(request);
  });
}

test('a stopping store answers a trusted proxy\'s kept-alive connections until they idle out; others close at once', async () => {
  const stopping = await startStore({ args: ['--trusted-proxy', '127.0.0.1'] });
  const plain = await startStore();
  try {
    const { port } = new URL(stopping.url);
    const proxy = net.connect(Number(port), '127.0.0.1');
    proxy.on('error', () => {});
    const first = await exchange(proxy, 'GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n');
    assert.equal(first?.status, 200, first?.head);
    process.kill(stopping.pid, 'SIGTERM');
    await new Promise((resolve) => setTimeout(resolve, 500));
    // A request the proxy sent on its idle connection just as the store was told to stop is
    // answered, and the connection ends after it.
    const second = await exchange(proxy, 'POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n');
    assert.ok(second, `the connection was closed under the request: ${stopping.log()}`);
    assert.match(second.head, /\r\nconnection: close/i);
    // The store no longer takes connections.
    await assert.rejects(fetch(stopping.url + '/api/config'));
    proxy.destroy();

    const client = net.connect(Number(new URL(plain.url).port), '127.0.0.1');
    assert.equal((await exchange(client, 'GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n'))?.status, 200);
    const closed = new Promise((resolve) => client.once('close', resolve));
    process.kill(plain.pid, 'SIGTERM');
    await closed;
  } finally {
    await stopping.stop();
    await plain.stop();
  }
});
