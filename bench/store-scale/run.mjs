// Benchmark: the store beyond one process. Needs wrk, nginx, curl, zip and Debian's
// PostgreSQL 15 (a throwaway cluster is started on loopback). Run by hand:
//   ZUVO_BUILD=build node bench/store-scale/run.mjs [rounds, default 3] [seconds per run, default 4]
// Prints medians over the rounds, with the machine's load from uptime before and after:
//  - orders per second at 64 clients (wrk) from 64 customers: SQLite and PostgreSQL, one store process alone,
//    one behind nginx, two behind nginx (one data folder and database);
//  - a 512 MiB download (curl, 7 runs each): the store sending it, the store handing it to
//    nginx (--accel-redirect), and nginx serving the file directly.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile, mkdir, open, stat } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStore } from '../../tests/e2e/lib/store.mjs';
import { api, signIn, createGame } from '../../tests/e2e/lib/store-client.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const rounds = Number(process.argv[2] ?? 3);
const seconds = Number(process.argv[3] ?? 4);
const OWNER = 'owner@zuvo.test';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => execFileSync('uptime').toString().trim().replace(/^.*load average:/, 'load');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

function wrk(url, clients, script) {
  const args = ['-t', '2', '-c', String(clients), '-d', `${seconds}s`, '--timeout', '10s', '-s', script, url];
  return new Promise((resolve, reject) => {
    const child = spawn('wrk', args);
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('close', (code) => {
      if (code !== 0) return reject(new Error(`wrk ${code}: ${out}`));
      const rate = Number(out.match(/Requests\/sec:\s+([\d.]+)/)?.[1] ?? NaN);
      const non2xx = Number(out.match(/Non-2xx or 3xx responses:\s+(\d+)/)?.[1] ?? 0);
      resolve({ rate, errors: non2xx });
    });
  });
}

// Seconds to fetch the URL to nowhere.
function curlSeconds(url, token) {
  const out = execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code} %{time_total}',
    '-H', `Authorization: Bearer ${token}`, url]).toString().trim().split(' ');
  if (out[0] !== '200') throw new Error(`download: ${out[0]}`);
  return Number(out[1]);
}

// Each request a fresh slip from the next of the customers, so each one is a real pending
// order and the customers don't queue behind one another's ownership check.
function orderScript(gameId, tokens) {
  return `
local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local function base64(bytes)
  return ((bytes:gsub('.', function(x)
    local r, b = '', x:byte()
    for i = 8, 1, -1 do r = r .. (b % 2 ^ i - b % 2 ^ (i - 1) > 0 and '1' or '0') end
    return r
  end) .. '0000'):gsub('%d%d%d?%d?%d?%d?', function(x)
    if #x < 6 then return '' end
    local c = 0
    for i = 1, 6 do c = c + (x:sub(i, i) == '1' and 2 ^ (6 - i) or 0) end
    return alphabet:sub(c + 1, c + 1)
  end) .. ({ '', '==', '=' })[#bytes % 3 + 1])
end
local tokens = { ${tokens.map((t) => `"${t}"`).join(', ')} }
local counter = 0
function setup(thread) thread:set("id", tostring(math.random(1, 1e9))) end
request = function()
  counter = counter + 1
  local slip = "\\255\\216\\255\\224" .. id .. "-" .. counter .. string.rep("z", 200)
  local body = '{"game_id":"${gameId}","kind":"lifetime","slip_mime":"image/jpeg","slip_b64":"' .. base64(slip) .. '"}'
  return wrk.format("POST", "/api/orders", { ["Content-Type"] = "application/json", ["Authorization"] = "Bearer " .. tokens[counter % #tokens + 1] }, body)
end
`;
}

async function startNginx(work, name, servers, extra = '') {
  const prefix = path.join(work, name);
  await mkdir(prefix, { recursive: true });
  const port = await freePort();
  await writeFile(path.join(prefix, 'nginx.conf'), `
${process.getuid() === 0 ? 'user root;' : ''}
worker_processes auto;
daemon off;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_max_body_size 25m;
  ${['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => `${t}_temp_path ${prefix}/${t};`).join(' ')}
  upstream stores { ${servers.map((s) => `server ${s};`).join(' ')} keepalive 64; }
  server {
    listen 127.0.0.1:${port};
    location / {
      proxy_pass http://stores;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $http_host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
    }
    ${extra}
  }
}
`);
  const child = spawn('nginx', ['-p', prefix, '-e', `${prefix}/error.log`, '-c', `${prefix}/nginx.conf`], { stdio: 'inherit' });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${url}/api/config`)).ok) break;
    } catch {}
    await sleep(100);
  }
  return { url, stop: () => child.kill('SIGTERM') };
}

const cleanups = [];
let work, pgDir;
try {
  work = await mkdtemp(path.join(tmpdir(), 'zuvo-store-scale-'));
  pgDir = path.join(work, 'postgres');
  const postgres = execFileSync(path.join(root, 'tests/postgres/cluster.sh'), ['start', pgDir]).toString().trim();
  console.log(`before: ${load()}`);

  const orders = {};
  for (const backend of ['sqlite', 'postgresql']) {
    if (backend === 'postgresql') process.env.ZUVO_TEST_POSTGRES = postgres;
    else delete process.env.ZUVO_TEST_POSTGRES;
    const dataDir = path.join(work, `orders-${backend}`);
    await mkdir(dataDir);
    const args = ['--trusted-proxy', '127.0.0.1'];
    const one = await startStore({ dataDir, admins: [OWNER], args });
    const two = await startStore({ dataDir, admins: [OWNER], args });
    cleanups.push(() => one.stop(), () => two.stop());
    const owner = (await signIn(one, OWNER)).token;
    await createGame(one, owner, { id: 'bench-game', price_lifetime: 99 });
    const buyers = [];
    for (let i = 0; i < 64; i++) buyers.push((await signIn(i % 2 ? two : one, `buyer${i}@example.com`)).token);
    const script = path.join(work, `order-${backend}.lua`);
    await writeFile(script, orderScript('bench-game', buyers));
    const proxiedOne = await startNginx(work, `nginx-${backend}-one`, [new URL(one.url).host]);
    const proxiedTwo = await startNginx(work, `nginx-${backend}-two`, [new URL(one.url).host, new URL(two.url).host]);
    cleanups.push(proxiedOne.stop, proxiedTwo.stop);
    const runs = { 'one process': one.url, 'one behind nginx': proxiedOne.url, 'two behind nginx': proxiedTwo.url };
    for (let round = 0; round < rounds; round++) {
      for (const [name, url] of Object.entries(runs)) {
        (orders[`${backend}, ${name}`] ??= []).push(await wrk(`${url}/api/orders`, 64, script));
      }
    }
    proxiedOne.stop();
    proxiedTwo.stop();
    await one.stop();
    await two.stop();
  }
  console.log(`\norders per second, 64 clients, medians of ${rounds} runs of ${seconds} s (wrk -t2)`);
  for (const [name, runs] of Object.entries(orders)) {
    console.log(`  ${name.padEnd(34)}${median(runs.map((r) => r.rate)).toFixed(0).padStart(8)}` +
      `   non-2xx ${Math.max(...runs.map((r) => r.errors))}`);
  }
  console.log(`after orders: ${load()}`);

  // A 512 MiB build on a PostgreSQL store handed to nginx.
  process.env.ZUVO_TEST_POSTGRES = postgres;
  const dataDir = path.join(work, 'download');
  await mkdir(dataDir);
  const store = await startStore({ dataDir, admins: [OWNER], args: ['--accel-redirect', '/zuvo-files/', '--trusted-proxy', '127.0.0.1'] });
  cleanups.push(() => store.stop());
  const plain = await startStore({ dataDir, admins: [OWNER] });  // the same folder, sending files itself
  cleanups.push(() => plain.stop());
  const owner = (await signIn(store, OWNER)).token;
  await createGame(store, owner, { id: 'big', price_lifetime: 0 });
  const folder = path.join(work, 'big');
  await mkdir(path.join(folder, 'Big'), { recursive: true });
  await writeFile(path.join(folder, 'Big', 'Big.exe'), '#!/bin/sh\n', { mode: 0o755 });
  const filler = await open(path.join(folder, 'Big', 'data.bin'), 'w');
  const block = randomBytes(1 << 20);
  for (let i = 0; i < 512; i++) await filler.write(block);
  await filler.close();
  execFileSync('zip', ['-q', '-r', '-0', 'big.zip', 'Big'], { cwd: folder });
  const archive = path.join(folder, 'big.zip');
  const meta = { game_id: 'big', platform: 'win', version: '1.0.0', entry: 'Big/Big.exe' };
  const started = (await api(store, '/api/admin/builds/start', { token: owner, body: meta })).body;
  const { size } = await stat(archive);
  const hash = execFileSync('sha256sum', [archive]).toString().split(' ')[0];
  const parts = [];
  const partSize = 24 << 20;
  const handle = await open(archive);
  for (let offset = 0, part = 1; offset < size; offset += partSize, part++) {
    const bytes = Buffer.alloc(Math.min(partSize, size - offset));
    await handle.read(bytes, 0, bytes.length, offset);
    const query = new URLSearchParams({ key: started.key, part: String(part), upload_id: started.upload_id });
    const sent = await api(store, `/api/admin/builds/part?${query}`, { token: owner, method: 'PUT', raw: bytes,
      headers: { 'Content-Type': 'application/octet-stream' } });
    parts.push({ part, etag: sent.body.etag });
  }
  await handle.close();
  const finished = await api(store, '/api/admin/builds/finish', { token: owner,
    body: { ...meta, key: started.key, upload_id: started.upload_id, parts, size, sha256: hash } });
  if (finished.status !== 200) throw new Error(`finish: ${JSON.stringify(finished.body)}`);
  const player = (await signIn(store, 'player@example.com')).token;
  await api(store, '/api/claim', { token: player, body: { game_id: 'big' } });
  const handed = await fetch(`${store.url}/api/download/big/win`, { headers: { Authorization: `Bearer ${player}` } });
  const file = handed.headers.get('x-accel-redirect').replace('/zuvo-files/', '');
  await handed.arrayBuffer();
  const nginx = await startNginx(work, 'nginx-download', [new URL(store.url).host],
    `location /zuvo-files/ { internal; alias ${dataDir}/; }
     location /direct/ { alias ${dataDir}/; }`);
  cleanups.push(nginx.stop);
  const ways = {
    'store alone': `${plain.url}/api/download/big/win`,
    'store, handed to nginx': `${nginx.url}/api/download/big/win`,
    'nginx directly': `${nginx.url}/direct/${file}`,
  };
  const times = {};
  for (let run = 0; run < 7; run++) {
    for (const [name, url] of Object.entries(ways)) (times[name] ??= []).push(curlSeconds(url, player));
  }
  console.log(`\n512 MiB download (${size} bytes), median of 7 runs (curl to /dev/null)`);
  const direct = median(times['nginx directly']);
  for (const [name, runs] of Object.entries(times)) {
    const seconds = median(runs);
    console.log(`  ${name.padEnd(26)}${seconds.toFixed(3).padStart(8)} s ${(size / seconds / 2 ** 20).toFixed(0).padStart(6)} MiB/s` +
      `  ${(100 * (seconds - direct) / direct).toFixed(1).padStart(6)} % against nginx directly`);
  }
  console.log(`after downloads: ${load()}`);
} finally {
  for (const cleanup of cleanups.reverse()) {
    try {
      await cleanup();
    } catch {}
  }
  if (pgDir) execFileSync(path.join(root, 'tests/postgres/cluster.sh'), ['stop', pgDir]);
  if (work) await rm(work, { recursive: true, force: true });
}
