// Benchmark: two clients downloading a 1 GiB build at once from zuvo-store on loopback,
// against the same file served by nginx in the same run; and zuvo-store's resident memory
// while it serves. Run by hand:
//   ZUVO_BUILD=build node bench/store/run.mjs [size in MiB, default 1024] [rounds, default 3]
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtemp, open, rm, writeFile, stat, mkdir } from 'node:fs/promises';
import { createReadStream } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { startStore } from '../../tests/e2e/lib/store.mjs';
import { api, signIn, createGame } from '../../tests/e2e/lib/store-client.mjs';

const sizeMiB = Number(process.argv[2] ?? 1024);
const rounds = Number(process.argv[3] ?? 3);
const partSize = 24 * 1024 * 1024;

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

async function sha256File(file) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(file, { highWaterMark: 4 * 1024 * 1024 })) hash.update(chunk);
  return hash.digest('hex');
}

// One curl per client, all at once; gives the wall time of the whole round in seconds.
async function downloadRound(url, headers, clients = 2) {
  const started = process.hrtime.bigint();
  const runs = Array.from({ length: clients }, () => new Promise((resolve, reject) => {
    const args = ['-s', '-f', '-o', '/dev/null', '-w', '%{size_download}', url];
    for (const [name, value] of Object.entries(headers)) args.push('-H', `${name}: ${value}`);
    const child = spawn('curl', args);
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('close', (code) => (code === 0 ? resolve(Number(out)) : reject(new Error(`curl ${code}`))));
  }));
  const sizes = await Promise.all(runs);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return { seconds, bytes: sizes.reduce((a, b) => a + b, 0) };
}

function rssKiB(pid) {
  try {
    const status = execFileSync('cat', [`/proc/${pid}/status`]).toString();
    return Number(status.match(/VmRSS:\s+(\d+)/)[1]);
  } catch {
    return 0;
  }
}

const work = await mkdtemp(path.join(tmpdir(), 'zuvo-bench-'));
let store, nginx;
try {
  // A real zip holding one file of random bytes, stored without compression.
  console.log(`making a ${sizeMiB} MiB build ...`);
  const payload = path.join(work, 'payload.bin');
  execFileSync('sh', ['-c', `head -c ${sizeMiB}M /dev/urandom > "${payload}"`]);
  execFileSync('zip', ['-q', '-0', '-j', path.join(work, 'game.zip'), payload]);
  await rm(payload);
  const archive = path.join(work, 'game.zip');
  const size = (await stat(archive)).size;
  const digest = await sha256File(archive);

  store = await startStore({ admins: ['owner@bench.test'] });
  const admin = (await signIn(store, 'owner@bench.test')).token;
  await createGame(store, admin, { id: 'big-game', price_lifetime: 0 });

  console.log('uploading it in 24 MiB parts ...');
  const uploadStarted = process.hrtime.bigint();
  const started = await api(store, '/api/admin/builds/start', {
    token: admin,
    body: { game_id: 'big-game', platform: 'win', version: '1.0.0', entry: 'payload.bin' },
  });
  const { key, upload_id } = started.body;
  const handle = await open(archive);
  const parts = [];
  const partFile = path.join(work, 'part.bin');
  for (let offset = 0, part = 1; offset < size; offset += partSize, part++) {
    const length = Math.min(partSize, size - offset);
    const buffer = Buffer.alloc(length);
    await handle.read(buffer, 0, length, offset);
    await writeFile(partFile, buffer);
    const query = new URLSearchParams({ key, part: String(part), upload_id });
    const answer = execFileSync('curl', ['-s', '-f', '-X', 'PUT', '--data-binary', `@${partFile}`,
      '-H', `Authorization: Bearer ${admin}`, '-H', 'Content-Type: application/octet-stream',
      `${store.url}/api/admin/builds/part?${query}`]).toString();
    parts.push({ part, etag: JSON.parse(answer).etag });
  }
  await handle.close();
  await rm(partFile);
  const partsSeconds = Number(process.hrtime.bigint() - uploadStarted) / 1e9;
  const finished = await api(store, '/api/admin/builds/finish', {
    token: admin,
    body: { game_id: 'big-game', platform: 'win', version: '1.0.0', entry: 'payload.bin', key, upload_id, parts, size, sha256: digest },
  });
  if (finished.status !== 200) throw new Error(`finish: ${JSON.stringify(finished.body)}`);
  const uploadSeconds = Number(process.hrtime.bigint() - uploadStarted) / 1e9;
  const finishSeconds = uploadSeconds - partsSeconds;

  // nginx on loopback serving the very same file.
  const port = await freePort();
  const root = path.join(work, 'www');
  await mkdir(root);
  execFileSync('ln', [archive, path.join(root, 'game.zip')]);
  const conf = path.join(work, 'nginx.conf');
  await writeFile(conf, `user root;
worker_processes auto;
daemon off;
pid ${work}/nginx.pid;
error_log ${work}/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path ${work}/nginx-body;
  proxy_temp_path ${work}/nginx-proxy;
  fastcgi_temp_path ${work}/nginx-fastcgi;
  uwsgi_temp_path ${work}/nginx-uwsgi;
  scgi_temp_path ${work}/nginx-scgi;
  server { listen 127.0.0.1:${port}; root ${root}; }
}
`);
  nginx = spawn('nginx', ['-c', conf, '-p', work], { stdio: 'inherit' });
  for (let i = 0; i < 50; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/game.zip`, { method: 'HEAD' })).ok) break;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }

  const storeURL = `${store.url}/api/download/big-game/win`;
  const storeHeaders = { Authorization: `Bearer ${admin}` };
  const nginxURL = `http://127.0.0.1:${port}/game.zip`;

  const idleRss = rssKiB(store.pid);
  let peakRss = idleRss;
  const sampler = setInterval(() => {
    peakRss = Math.max(peakRss, rssKiB(store.pid));
  }, 50);

  const results = { store: [], nginx: [] };
  for (let round = 0; round < rounds; round++) {
    for (const [name, url, headers] of [['nginx', nginxURL, {}], ['store', storeURL, storeHeaders]]) {
      const { seconds, bytes } = await downloadRound(url, headers);
      if (bytes !== 2 * size) throw new Error(`${name}: got ${bytes} bytes, expected ${2 * size}\n${store.log().slice(-2000)}`);
      results[name].push(bytes / seconds / (1024 * 1024));
    }
  }
  clearInterval(sampler);

  const best = (list) => Math.max(...list);
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  console.log(`\nbuild: ${(size / 1024 / 1024).toFixed(0)} MiB, two clients at once, ${rounds} rounds`);
  console.log(`upload through the API: ${(size / 1024 / 1024 / uploadSeconds).toFixed(0)} MiB/s ` +
    `(parts ${partsSeconds.toFixed(1)} s including the bench's own part files, finish ${finishSeconds.toFixed(1)} s)`);
  for (const name of ['nginx', 'store']) {
    console.log(`${name.padEnd(6)} combined MiB/s: ${results[name].map((v) => v.toFixed(0)).join(', ')}  (median ${median(results[name]).toFixed(0)}, best ${best(results[name]).toFixed(0)})`);
  }
  console.log(`zuvo-store / nginx (median): ${((100 * median(results.store)) / median(results.nginx)).toFixed(1)} %`);
  console.log(`zuvo-store resident memory: idle ${(idleRss / 1024).toFixed(1)} MiB, peak while serving ${(peakRss / 1024).toFixed(1)} MiB`);
} finally {
  nginx?.kill('SIGTERM');
  await store?.stop();
  await rm(work, { recursive: true, force: true });
}
