// The deployment in deploy/, run on loopback: a throwaway PostgreSQL cluster, two store
// processes on it sharing one data folder, and nginx with the site from deploy/nginx in
// front (its own prefix and configuration, high ports). The API is driven through nginx.
// As root, the processes run as they do on a server: nginx as Debian's www-data, the stores
// as the user deploy/postgresql/setup.sh makes, in the folders it makes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { chmod, mkdtemp, readFile, rm, writeFile, mkdir, open } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setOwnerPassword, startStore, useDatabase } from './lib/store.mjs';
import { api, signIn, startSignIn, submitSignInForm, createGame, placeOrder } from './lib/store-client.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const nginxBinary = '/usr/sbin/nginx';
const OWNER = 'owner@zuvo.test';
// The stores' system user as root: setup.sh makes it when missing.
const STORE_USER = 'zuvo-store-test';
const asRoot = process.getuid() === 0;

let work, pgDir, dataDir, storeA, storeB, nginx, proxy, owner;
const buildFolder = process.env.ZUVO_BUILD;

function freePort() {
  return Number(execFileSync('python3', ['-c',
    'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])']).toString());
}

async function until(check, what, timeout = 20_000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      if (await check()) return;
    } catch {}
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// deploy/nginx/zuvo-store.conf with the test's ports and folder in place of the production
// ones and TLS left out (the placeholders have no certificate); everything else, the limits
// among it, is the file as shipped.
async function siteFor(port, redirectPort) {
  let site = await readFile(path.join(root, 'deploy/nginx/zuvo-store.conf'), 'utf8');
  const replace = (from, to) => {
    assert.ok(site.includes(from), `the site has ${from}`);
    site = site.split(from).join(to);
  };
  replace('server 127.0.0.1:8701', `server ${new URL(storeA.url).host}`);
  replace('server 127.0.0.1:8702', `server ${new URL(storeB.url).host}`);
  replace('listen 80;', `listen 127.0.0.1:${redirectPort};`);
  replace('listen [::]:80;\n', '');
  replace('listen 443 ssl http2;', `listen 127.0.0.1:${port};`);
  replace('listen [::]:443 ssl http2;\n', '');
  replace('alias /var/lib/zuvo-store/data/;', `alias ${dataDir}/;`);
  site = site.split('\n').filter((line) => !/^\s*ssl_/.test(line)).join('\n');
  return site;
}

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), 'zuvo-deploy-'));
  pgDir = path.join(work, 'postgres');
  const server = new URL(execFileSync(path.join(root, 'tests/postgres/cluster.sh'), ['start', pgDir]).toString().trim());
  if (asRoot) {
    // deploy/postgresql/setup.sh makes the user, the folders, the role, the database and the
    // passfile, here on the test's server with the test's folders; the stores then run as
    // that user with the systemd unit's umask (a wrapper in place of the program keeps its
    // process id) and sign in as that role.
    await chmod(work, 0o755);
    const etc = path.join(work, 'etc');
    const state = path.join(work, 'state');
    execFileSync(path.join(root, 'deploy/postgresql/setup.sh'), {
      env: { ...process.env, PGHOST: server.hostname, PGPORT: server.port, PGUSER: server.username,
        ZUVO_STORE_USER: STORE_USER, ZUVO_STORE_ETC: etc, ZUVO_STORE_STATE: state },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    dataDir = path.join(state, 'data');
    process.env.PGPASSFILE = path.join(etc, 'pgpass');
    useDatabase(dataDir, `postgresql://zuvo_store@${server.host}/zuvo_store`);
    const bin = path.join(work, 'bin');
    await mkdir(bin);
    await writeFile(path.join(bin, 'zuvo-store'), `#!/bin/sh\numask 0027\nexec setpriv --reuid=${STORE_USER} --regid=${STORE_USER} --init-groups ${path.join(process.env.ZUVO_BUILD, 'zuvo-store')} "$@"\n`, { mode: 0o755 });
    process.env.ZUVO_BUILD = bin;
  } else {
    dataDir = path.join(work, 'data');
    await mkdir(dataDir);
    // Both processes get the one database made for the shared folder (see lib/store.mjs).
    process.env.ZUVO_TEST_POSTGRES = server.toString();
  }
  const args = ['--accel-redirect', '/zuvo-files/', '--trusted-proxy', '127.0.0.1'];
  storeA = await startStore({ dataDir, admins: [OWNER], args });
  storeB = await startStore({ dataDir, admins: [OWNER], args });

  const prefix = path.join(work, 'nginx');
  await mkdir(prefix);
  const port = freePort();
  await writeFile(path.join(prefix, 'site.conf'), await siteFor(port, freePort()));
  const temps = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map((name) => `${name}_temp_path ${prefix}/${name};`).join('\n  ');
  await writeFile(path.join(prefix, 'nginx.conf'), `
${asRoot ? 'user www-data;' : ''}
worker_processes 2;
daemon off;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/octet-stream;
  ${temps}
  include ${prefix}/site.conf;
}
`);
  nginx = spawn(nginxBinary, ['-p', prefix, '-e', `${prefix}/error.log`, '-c', path.join(prefix, 'nginx.conf')],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  proxy = { url: `http://127.0.0.1:${port}`, admins: [OWNER], adminPassword: storeA.adminPassword };
  await until(async () => (await fetch(`${proxy.url}/api/config`)).status === 200, 'nginx');
  owner = (await signIn(proxy, OWNER)).token;
});

after(async () => {
  if (nginx && nginx.exitCode === null) {
    nginx.kill('SIGTERM');
    await new Promise((resolve) => nginx.once('exit', resolve));
  }
  await storeA?.stop();
  await storeB?.stop();
  if (pgDir) execFileSync(path.join(root, 'tests/postgres/cluster.sh'), ['stop', pgDir]);
  delete process.env.ZUVO_TEST_POSTGRES;
  if (buildFolder) process.env.ZUVO_BUILD = buildFolder;
  delete process.env.PGPASSFILE;
  if (work) await rm(work, { recursive: true, force: true });
});

test('a sign-in started and confirmed on one process is finished by a poll on the other', async () => {
  const started = await startSignIn(storeA);
  assert.equal(started.status, 200);
  const { submitted, proof } = await submitSignInForm(started.body.url, { email: 'traveller@example.com', name: 'นักเดินทาง' });
  assert.equal(submitted.status, 303);
  const polled = await api(storeB, '/api/auth/google/poll', {
    body: { login_id: started.body.login_id, poll_token: started.body.poll_token, proof },
  });
  assert.equal(polled.body.status, 'done');
  // The session is the database's: any process, and nginx, know it.
  for (const target of [storeA, storeB, proxy]) {
    assert.equal((await api(target, '/api/me', { token: polled.body.token })).body.user.email, 'traveller@example.com');
  }
  // Through nginx, whichever process each step reaches.
  const viaProxy = await signIn(proxy, 'walker@example.com');
  assert.ok(viaProxy.token);
});

test('two polls of one sign-in at once, on the two processes: one session', async () => {
  for (let round = 0; round < 5; round++) {
    const started = await startSignIn(storeA);
    const { proof } = await submitSignInForm(started.body.url, { email: `twice${round}@example.com`, name: 'สองครั้ง' });
    const body = { login_id: started.body.login_id, poll_token: started.body.poll_token, proof };
    const answers = await Promise.all([storeA, storeB].map((target) => api(target, '/api/auth/google/poll', { body })));
    assert.deepEqual(answers.map((answer) => answer.status).sort(), [200, 404], `round ${round}`);
  }
});

test('an order placed on one process is approved on the other and owned everywhere', async () => {
  await createGame(proxy, owner, { id: 'shared-game', price_lifetime: 120 });
  const buyer = (await signIn(proxy, 'buyer@example.com')).token;
  const placed = await placeOrder(storeA, buyer, 'shared-game');
  assert.equal(placed.status, 200);
  const id = placed.body.order.id;
  // Both processes approve at once: one approval, one licence.
  const answers = await Promise.all([storeA, storeB].map((target) =>
    api(target, `/api/admin/orders/${id}/approve`, { token: owner, method: 'POST' })));
  assert.deepEqual(answers.map((answer) => answer.status).sort(), [200, 409]);
  const games = await api(proxy, '/api/games', { token: buyer });
  assert.ok(games.body.games.find((game) => game.id === 'shared-game').license);
  const again = await placeOrder(storeB, buyer, 'shared-game');
  assert.notEqual(again.status, 200, 'an owned game takes no new order on the other process');
});

test('a 256 MiB build passes the store\'s checks and is sent by nginx', async () => {
  await createGame(proxy, owner, { id: 'big-game', price_lifetime: 0 });
  const folder = path.join(work, 'big');
  await mkdir(path.join(folder, 'Big'), { recursive: true });
  await writeFile(path.join(folder, 'Big', 'Big.exe'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const filler = await open(path.join(folder, 'Big', 'data.bin'), 'w');
  const block = randomBytes(1 << 20);
  for (let i = 0; i < 256; i++) await filler.write(block);
  await filler.close();
  execFileSync('zip', ['-q', '-r', '-0', 'big.zip', 'Big'], { cwd: folder });
  const archive = await readFile(path.join(folder, 'big.zip'));
  const digest = createHash('sha256').update(archive).digest('hex');

  const meta = { game_id: 'big-game', platform: 'win', version: '1.0.0', entry: 'Big/Big.exe' };
  const started = await api(proxy, '/api/admin/builds/start', { token: owner, body: meta });
  assert.equal(started.status, 200);
  const { key, upload_id } = started.body;
  const parts = [];
  const partSize = 24 << 20;
  for (let offset = 0, part = 1; offset < archive.length; offset += partSize, part++) {
    const query = new URLSearchParams({ key, part: String(part), upload_id });
    const sent = await api(proxy, `/api/admin/builds/part?${query}`, {
      token: owner, method: 'PUT', raw: archive.subarray(offset, offset + partSize),
      headers: { 'Content-Type': 'application/octet-stream' },
    });
    assert.equal(sent.status, 200, `part ${part}`);
    parts.push({ part, etag: sent.body.etag });
  }
  const finished = await api(proxy, '/api/admin/builds/finish', {
    token: owner, body: { ...meta, key, upload_id, parts, size: archive.length, sha256: digest },
  });
  assert.equal(finished.status, 200, JSON.stringify(finished.body));

  const player = (await signIn(proxy, 'player@example.com')).token;
  assert.equal((await api(proxy, '/api/download/big-game/win', { token: player })).status, 403);
  assert.equal((await api(proxy, '/api/claim', { token: player, body: { game_id: 'big-game' } })).status, 200);

  // The store itself answers with the file's place for nginx, and no body.
  const handed = await fetch(`${storeA.url}/api/download/big-game/win`, { headers: { Authorization: `Bearer ${player}` } });
  assert.match(handed.headers.get('x-accel-redirect'), /^\/zuvo-files\/builds\/[^/]+$/);
  assert.equal((await handed.arrayBuffer()).byteLength, 0);
  // nginx sends it, with the store's headers.
  const downloaded = await fetch(`${proxy.url}/api/download/big-game/win`, { headers: { Authorization: `Bearer ${player}` } });
  assert.equal(downloaded.status, 200);
  assert.equal(downloaded.headers.get('x-sha256'), digest);
  assert.equal(downloaded.headers.get('x-version'), '1.0.0');
  assert.equal(Number(downloaded.headers.get('content-length')), archive.length);
  const hash = createHash('sha256');
  for await (const chunk of downloaded.body) hash.update(chunk);
  assert.equal(hash.digest('hex'), digest);
  const range = await fetch(`${proxy.url}/api/download/big-game/win`, {
    headers: { Authorization: `Bearer ${player}`, Range: 'bytes=100-199' },
  });
  assert.equal(range.status, 206);
  assert.deepEqual(Buffer.from(await range.arrayBuffer()), archive.subarray(100, 200));
  // A Range the store answers with the whole file gets the whole file behind nginx too,
  // not nginx's multipart answer or its 416.
  for (const ignored of ['bytes=0-1,5-6', 'bytes=0-0,-1', 'bytes=abc', 'bytes=300-100', 'bytes=1-2-3']) {
    const answer = await fetch(`${proxy.url}/api/download/big-game/win`, {
      headers: { Authorization: `Bearer ${player}`, Range: ignored },
    });
    assert.equal(answer.status, 200, ignored);
    assert.equal(Number(answer.headers.get('content-length')), archive.length, ignored);
    assert.equal(answer.headers.get('x-sha256'), digest, ignored);
    await answer.body.cancel();
  }
  const past = await fetch(`${proxy.url}/api/download/big-game/win`, {
    headers: { Authorization: `Bearer ${player}`, Range: `bytes=${archive.length}-` },
  });
  assert.equal(past.status, 416);
  await past.arrayBuffer();
  // The ETag is the store's (the archive's hash) behind nginx too, and If-Range is held to it:
  // the same tag continues, another one gets the whole file.
  assert.equal(downloaded.headers.get('etag'), `"${digest}"`);
  const resumed = await fetch(`${proxy.url}/api/download/big-game/win`, {
    headers: { Authorization: `Bearer ${player}`, Range: 'bytes=100-', 'If-Range': `"${digest}"` },
  });
  assert.equal(resumed.status, 206);
  assert.equal(Number(resumed.headers.get('content-length')), archive.length - 100);
  await resumed.body.cancel();
  const replaced = await fetch(`${proxy.url}/api/download/big-game/win`, {
    headers: { Authorization: `Bearer ${player}`, Range: 'bytes=100-', 'If-Range': '"another-build"' },
  });
  assert.equal(replaced.status, 200);
  assert.equal(Number(replaced.headers.get('content-length')), archive.length);
  await replaced.body.cancel();
  // The build's chunk index and a chunk are files that nginx sends too; a batch of chunks is
  // the store's own stream of records.
  const auth = { Authorization: `Bearer ${player}` };
  const indexed = await fetch(`${proxy.url}/api/index/big-game/win`, { headers: auth });
  assert.equal(indexed.status, 200);
  // nginx compresses the JSON and so marks the store's tag weak; asked again with it, the
  // store answers 304.
  const tag = indexed.headers.get('etag');
  assert.match(tag, new RegExp(`^(W/)?"index1-${digest}"$`));
  const unchanged = await fetch(`${proxy.url}/api/index/big-game/win`, { headers: { ...auth, 'If-None-Match': tag } });
  assert.equal(unchanged.status, 304);
  const names = (await indexed.json()).files.flatMap((entry) => (entry.chunks ?? []).map(([name]) => name));
  assert.ok(names.length > 1000, `${names.length} chunks`);
  const one = await fetch(`${proxy.url}/api/chunks/${names[0]}`, { headers: auth });
  assert.equal(one.status, 200);
  assert.match(one.headers.get('cache-control'), /immutable/);
  const oneBytes = Buffer.from(await one.arrayBuffer());
  const batch = await fetch(`${proxy.url}/api/chunks`, {
    method: 'POST', headers: { ...auth, 'Content-Type': 'application/json' }, body: JSON.stringify({ chunks: names.slice(0, 256) }),
  });
  assert.equal(batch.status, 200);
  const records = Buffer.from(await batch.arrayBuffer());
  assert.equal(records.readUInt32BE(0), oneBytes.length);
  assert.ok(records.subarray(4, 4 + oneBytes.length).equals(oneBytes));
  // Without the store's say-so nginx sends nothing.
  assert.equal((await fetch(`${proxy.url}/api/download/big-game/win`)).status, 401);
  const file = handed.headers.get('x-accel-redirect');
  assert.equal((await fetch(`${proxy.url}${file}`)).status, 404);
});

test('players behind one shared address (a carrier\'s) all get in at once', async () => {
  // Launchers opening together behind one address, each on a connection of its own: the
  // config, the shop, the player's account and a picture-sized miss each.
  const players = 250;
  const statuses = new Map();
  await Promise.all(Array.from({ length: players }, async (_, i) => {
    for (const what of ['/api/config', '/api/games', '/api/me', `/api/img/${String(i).padStart(32, '0')}`]) {
      const answer = await fetch(proxy.url + what).catch(() => ({ status: 0, arrayBuffer: async () => null }));
      await answer.arrayBuffer();
      statuses.set(answer.status, (statuses.get(answer.status) ?? 0) + 1);
    }
  }));
  assert.deepEqual([...statuses.keys()].sort(), [200, 401, 404], JSON.stringify([...statuses]));
});

test('JSON answers are compressed by nginx for clients that take gzip', async () => {
  // The accounts signed in so far: more JSON than the site leaves uncompressed.
  const authorization = `Bearer ${owner}`;
  const direct = await fetch(`${storeB.url}/api/admin/users`, { headers: { Authorization: authorization } });
  const text = await direct.text();
  assert.ok(Buffer.byteLength(text) > 512, text);
  const zipped = await fetch(`${proxy.url}/api/admin/users`, { headers: { Authorization: authorization, 'Accept-Encoding': 'gzip' } });
  assert.equal(zipped.status, 200);
  assert.equal(zipped.headers.get('content-encoding'), 'gzip');
  assert.match(zipped.headers.get('vary') ?? '', /accept-encoding/i);
  assert.deepEqual(await zipped.json(), JSON.parse(text));
  const plain = await fetch(`${proxy.url}/api/admin/users`, { headers: { Authorization: authorization, 'Accept-Encoding': 'identity' } });
  assert.equal(plain.headers.get('content-encoding'), null);
  await plain.arrayBuffer();
});

test('a store process killed with -9 in the middle of traffic loses and duplicates no order', async () => {
  const games = Array.from({ length: 12 }, (_, i) => `rush-${i}`);
  for (const id of games) await createGame(proxy, owner, { id, price_lifetime: 10 + Number(id.split('-')[1]) });
  const customers = [];
  for (let i = 0; i < 12; i++) customers.push((await signIn(proxy, `rush${i}@example.com`)).token);

  const acknowledged = [];
  let failures = 0;
  let killed = false;
  const clients = customers.map(async (token) => {
    for (const game of games) {
      const answer = await placeOrder(proxy, token, game).catch(() => ({ status: 0 }));
      if (answer.status === 200) acknowledged.push({ id: answer.body.order.id, game });
      else failures++;
    }
  });
  const killer = (async () => {
    await until(() => acknowledged.length >= 20, 'the first orders');
    process.kill(storeA.pid, 'SIGKILL');
    killed = true;
  })();
  await Promise.all([...clients, killer]);
  assert.ok(killed);
  const all = (await api(storeB, '/api/admin/orders?status=all', { token: owner })).body.orders
    .filter((order) => order.game_id.startsWith('rush-'));
  const stored = new Map(all.map((order) => [order.id, order]));
  for (const { id, game } of acknowledged) assert.equal(stored.get(id)?.game_id, game, `order ${id} answered and kept`);
  const pairs = all.map((order) => `${order.user_email} ${order.game_id}`);
  assert.equal(new Set(pairs).size, pairs.length, 'no order placed twice');
  assert.ok(all.length >= acknowledged.length && all.length <= acknowledged.length + failures);
  assert.ok(acknowledged.length > games.length * customers.length / 2, `the rest went on (${failures} failed)`);
});

// Last: it changes the owner's password, which ends the owner's sessions (and store A was
// killed above).
test('an owner password changed between the sign-in form and the poll ends that sign-in', async () => {
  const started = await startSignIn(storeB);
  const { submitted, proof } = await submitSignInForm(started.body.url, { email: OWNER, password: storeA.adminPassword });
  assert.equal(submitted.status, 303);
  await setOwnerPassword(dataDir, OWNER, 'a newer owner password');
  const polled = await api(storeB, '/api/auth/google/poll', {
    body: { login_id: started.body.login_id, poll_token: started.body.poll_token, proof },
  });
  assert.equal(polled.status, 404);
  assert.equal(polled.body.token, undefined);
  const again = await signIn(proxy, OWNER, 'owner', 'a newer owner password');
  assert.equal(again.user.role, 'admin');
});
