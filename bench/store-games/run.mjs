// Benchmark: GET /api/games from zuvo-store's prepared list, beside nginx serving the same
// bytes from a file, in the same run: the demo store's 9 games and a store of 1,000; the
// 304 path (If-None-Match with each side's own tag); and a signed-in person's answer (the
// store adds their licences per request; nginx serves the anonymous file as the reference).
// Needs wrk (Debian's `wrk`) and nginx. Run by hand:
//   ZUVO_BUILD=build node bench/store-games/run.mjs [rounds, default 5] [seconds per run, default 3]
// Prints medians over the rounds of requests per second and median latency at 64 clients.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile, mkdir } from 'node:fs/promises';
import { tmpdir, loadavg } from 'node:os';
import path from 'node:path';
import { startStore } from '../../tests/e2e/lib/store.mjs';
import { startStaticNginx } from '../lib/nginx.mjs';
import { api, signIn, createGame } from '../../tests/e2e/lib/store-client.mjs';

const rounds = Number(process.argv[2] ?? 5);
const seconds = Number(process.argv[3] ?? 3);
const clients = 64;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function milliseconds(text) {
  const match = text.match(/([\d.]+)(us|ms|s)/);
  if (!match) return NaN;
  const value = Number(match[1]);
  return match[2] === 'us' ? value / 1000 : match[2] === 's' ? value * 1000 : value;
}

// One wrk run: requests per second, median latency in ms, and failed or unexpected answers.
function wrk(url, headers = {}) {
  const args = ['-t', '2', '-c', String(clients), '-d', `${seconds}s`, '--latency', '--timeout', '10s'];
  for (const [name, value] of Object.entries(headers)) args.push('-H', `${name}: ${value}`);
  args.push(url);
  return new Promise((resolve, reject) => {
    const child = spawn('wrk', args);
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('close', (code) => {
      if (code !== 0) return reject(new Error(`wrk ${code}: ${out}`));
      resolve({
        rate: Number(out.match(/Requests\/sec:\s+([\d.]+)/)?.[1] ?? NaN),
        p50: milliseconds(out.match(/\s50%\s+(\S+)/)?.[1] ?? ''),
        errors: Number(out.match(/Non-2xx or 3xx responses:\s+(\d+)/)?.[1] ?? 0),
      });
    });
  });
}

// A store of `count` games with texts of a real shop's length.
async function fillStore(store, admin, count) {
  const make = (i) => createGame(store, admin, {
    id: `game-${String(i).padStart(4, '0')}`,
    title: `เกมทดสอบหมายเลข ${i}`,
    tagline: 'ผจญภัยในโลกกว้าง สร้างบ้าน ปลูกผัก และออกล่าสมบัติกับเพื่อน',
    description: 'เกมผจญภัยที่ให้คุณสำรวจโลกกว้าง '.repeat(12),
    price_lifetime: i % 5 === 0 ? 0 : 99 + (i % 7) * 50,
  });
  for (let i = 0; i < count; i += 16) {
    await Promise.all(Array.from({ length: Math.min(16, count - i) }, (_, j) => make(i + j)));
  }
}

async function headerOf(url, name, headers = {}) {
  const answer = await fetch(url, { headers });
  await answer.arrayBuffer();
  return answer.headers.get(name);
}

let small, large, nginx, work;
try {
  work = await mkdtemp(path.join(tmpdir(), 'zuvo-store-games-'));
  small = await startStore({ demo: true });
  large = await startStore({ admins: ['owner@bench.test'] });
  const admin = (await signIn(large, 'owner@bench.test')).token;
  await fillStore(large, admin, 1000);
  const buyer = (await signIn(large, 'buyer@bench.test')).token;
  for (const id of ['game-0000', 'game-0005', 'game-0010']) {
    await api(large, '/api/claim', { token: buyer, body: { game_id: id } });
  }

  // nginx serves each store's answer as a file, byte for byte.
  const root = path.join(work, 'www');
  await mkdir(root, { recursive: true });
  for (const [name, store] of [['games-9', small], ['games-1000', large]]) {
    const answer = await fetch(`${store.url}/api/games`);
    await writeFile(path.join(root, name), Buffer.from(await answer.arrayBuffer()));
  }
  const baseline = await startStaticNginx({ work, root, probe: '/games-9', keepaliveRequests: 100000 });
  nginx = baseline.process;
  const nginxURL = baseline.url;

  const cases = [];
  for (const [count, store, file] of [[9, small, 'games-9'], [1000, large, 'games-1000']]) {
    const storeTag = await headerOf(`${store.url}/api/games`, 'etag');
    const nginxTag = await headerOf(`${nginxURL}/${file}`, 'etag');
    cases.push({ name: `${count} games, 200`, nginx: [`${nginxURL}/${file}`], store: [`${store.url}/api/games`] });
    cases.push({
      name: `${count} games, 304`,
      nginx: [`${nginxURL}/${file}`, { 'If-None-Match': nginxTag }],
      store: [`${store.url}/api/games`, { 'If-None-Match': storeTag }],
    });
  }
  const personalTag = await headerOf(`${large.url}/api/games`, 'etag', { Authorization: `Bearer ${buyer}` });
  cases.push({
    name: '1000 games, signed in, 200',
    nginx: [`${nginxURL}/games-1000`],
    store: [`${large.url}/api/games`, { Authorization: `Bearer ${buyer}` }],
  });
  cases.push({
    name: '1000 games, signed in, 304',
    nginx: [`${nginxURL}/games-1000`, { 'If-None-Match': await headerOf(`${nginxURL}/games-1000`, 'etag') }],
    store: [`${large.url}/api/games`, { Authorization: `Bearer ${buyer}`, 'If-None-Match': personalTag }],
  });

  const results = {};
  const loads = [];
  for (let round = 0; round < rounds; round++) {
    loads.push(loadavg()[0]);
    for (const item of cases) {
      for (const side of ['nginx', 'store']) {
        const [url, headers] = item[side];
        const result = await wrk(url, headers);
        if (result.errors) console.error(`${item.name} ${side}: ${result.errors} unexpected answers`);
        (results[`${item.name}|${side}`] ??= []).push(result);
      }
    }
  }
  console.log(`/api/games at ${clients} clients, medians of ${rounds} runs of ${seconds} s; ` +
    `load average (1 min) at each round's start: ${loads.map((l) => l.toFixed(2)).join(' ')}`);
  console.log('case                          | nginx req/s | nginx p50 ms | store req/s | store p50 ms | store/nginx');
  for (const item of cases) {
    const n = results[`${item.name}|nginx`];
    const s = results[`${item.name}|store`];
    const nRate = median(n.map((r) => r.rate));
    const sRate = median(s.map((r) => r.rate));
    console.log(`${item.name.padEnd(30)}| ${nRate.toFixed(0).padStart(11)} | ${median(n.map((r) => r.p50)).toFixed(2).padStart(12)} | ` +
      `${sRate.toFixed(0).padStart(11)} | ${median(s.map((r) => r.p50)).toFixed(2).padStart(12)} | ${(sRate / nRate).toFixed(2).padStart(10)}`);
  }
} finally {
  nginx?.kill('SIGTERM');
  await small?.stop?.();
  await large?.stop?.();
  if (work) await rm(work, { recursive: true, force: true });
}
