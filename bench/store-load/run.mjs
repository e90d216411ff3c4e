// Benchmark: zuvo-store under load and under attack on loopback, beside nginx serving the
// same bytes for the read paths. Needs wrk (Debian's `wrk`) and nginx. Run by hand:
//   ZUVO_BUILD=build node bench/store-load/run.mjs [rounds, default 3] [seconds per run, default 4]
// Prints, as medians over the rounds: requests per second and p99 at 16, 64 and 256 clients
// for /api/config, /api/games and /api/img; orders per second at 32 clients; the read path
// at 64 clients while 64 slow clients and a wrong-password flood run; and the store's
// resident memory before, during and after a burst of hostile requests.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { startStore } from '../../tests/e2e/lib/store.mjs';
import { startStaticNginx } from '../lib/nginx.mjs';
import { api, signIn } from '../../tests/e2e/lib/store-client.mjs';

const rounds = Number(process.argv[2] ?? 3);
const seconds = Number(process.argv[3] ?? 4);


function rssMiB(pid) {
  try {
    const status = execFileSync('cat', [`/proc/${pid}/status`]).toString();
    return Number(status.match(/VmRSS:\s+(\d+)/)[1]) / 1024;
  } catch {
    return 0;
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function milliseconds(text) {
  const match = text.match(/([\d.]+)(us|ms|s)/);
  if (!match) return NaN;
  const value = Number(match[1]);
  return match[2] === 'us' ? value / 1000 : match[2] === 's' ? value * 1000 : value;
}

// One wrk run; gives requests per second, p99 in ms and the count of failed requests.
function wrk(url, clients, { script, headers = {} } = {}) {
  const args = ['-t', '2', '-c', String(clients), '-d', `${seconds}s`, '--latency', '--timeout', '10s'];
  for (const [name, value] of Object.entries(headers)) args.push('-H', `${name}: ${value}`);
  if (script) args.push('-s', script);
  args.push(url);
  return new Promise((resolve, reject) => {
    const child = spawn('wrk', args);
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('close', (code) => {
      if (code !== 0) return reject(new Error(`wrk ${code}: ${out}`));
      const rate = Number(out.match(/Requests\/sec:\s+([\d.]+)/)?.[1] ?? NaN);
      const p99 = milliseconds(out.match(/\s99%\s+(\S+)/)?.[1] ?? '');
      const non2xx = Number(out.match(/Non-2xx or 3xx responses:\s+(\d+)/)?.[1] ?? 0);
      const socket = out.match(/Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/);
      const socketErrors = socket ? socket.slice(1).reduce((a, b) => a + Number(b), 0) : 0;
      resolve({ rate, p99, errors: non2xx + socketErrors });
    });
  });
}

// Clients that send one header byte every two seconds, reconnecting when cut off.
function slowClients(port, count) {
  let running = true;
  const sockets = new Set();
  const one = () => {
    if (!running) return;
    const socket = net.connect(port, '127.0.0.1');
    sockets.add(socket);
    let sent = 0;
    const text = 'GET /api/config HTTP/1.1\r\nHost: x\r\nX-Slow: ' + 'a'.repeat(1000);
    const timer = setInterval(() => {
      if (!socket.destroyed) socket.write(text[sent++ % text.length]);
    }, 2000);
    socket.on('error', () => {});
    socket.on('close', () => {
      clearInterval(timer);
      sockets.delete(socket);
      setTimeout(one, 100);
    });
  };
  for (let i = 0; i < count; i++) one();
  return () => {
    running = false;
    for (const socket of sockets) socket.destroy();
  };
}

// Loops of wrong passwords against one account from this address.
function passwordFlood(url, loops) {
  let running = true;
  let sent = 0;
  const statuses = {};
  const loop = async () => {
    while (running) {
      try {
        const response = await fetch(`${url}/api/login`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ email: 'victim@example.com', password: `guess ${sent++}` }),
        });
        statuses[response.status] = (statuses[response.status] ?? 0) + 1;
        await response.arrayBuffer();
      } catch {
        statuses.failed = (statuses.failed ?? 0) + 1;
      }
    }
  };
  const all = Array.from({ length: loops }, loop);
  return async () => {
    running = false;
    await Promise.all(all);
    return statuses;
  };
}

// Hostile bodies and heads, a few at a time: chunked bodies past the limit, deep JSON,
// thousands of headers.
async function hostileBurst(port, count) {
  const piece = 'x'.repeat(64 * 1024);
  const chunk = `${piece.length.toString(16)}\r\n${piece}\r\n`;
  const kinds = [
    () => ['POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n', ...Array(256).fill(chunk)],
    () => {
      const body = `{"email":${'['.repeat(30000)}${']'.repeat(30000)}}`;
      return [`POST /api/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`];
    },
    () => [`GET /api/config HTTP/1.1\r\nHost: x\r\n${'X-A: b\r\n'.repeat(100000)}\r\n`],
  ];
  const send = (chunks) => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.on('close', resolve);
    socket.on('data', () => {});
    socket.on('connect', async () => {
      for (const c of chunks) {
        if (socket.destroyed) return;
        if (!socket.write(c)) await new Promise((r) => socket.once('drain', r).once('close', r));
      }
      setTimeout(() => socket.destroy(), 2000);
    });
  });
  for (let i = 0; i < count; i += 8) {
    await Promise.all(Array.from({ length: 8 }, (_, j) => send(kinds[(i + j) % kinds.length]())));
  }
}

let store, nginx, work;
try {
  work = await mkdtemp(path.join(tmpdir(), 'zuvo-store-load-'));
  store = await startStore({ demo: true, admins: ['owner@zuvo.test'] });
  const storePort = Number(new URL(store.url).port);
  const customer = (await signIn(store, 'buyer@example.com')).token;
  await api(store, '/api/register', { body: { email: 'victim@example.com', name: 'v', password: 'a real password' } });

  // nginx serves the same answers as files.
  const root = path.join(work, 'www');
  await mkdir(path.join(root, 'api', 'img'), { recursive: true });
  const config = await api(store, '/api/config');
  const games = await api(store, '/api/games');
  const pictureId = games.body.games.find((g) => g.cover_id)?.cover_id;
  if (!pictureId) throw new Error('the demo store has no cover picture');
  const picture = await api(store, `/api/img/${pictureId}`);
  await writeFile(path.join(root, 'api', 'config'), JSON.stringify(config.body));
  await writeFile(path.join(root, 'api', 'games'), JSON.stringify(games.body));
  await writeFile(path.join(root, 'api', 'img', pictureId), picture.body);
  const baseline = await startStaticNginx({ work, root, probe: '/api/config' });
  nginx = baseline.process;
  const nginxURL = baseline.url;

  // Orders: each request a fresh slip, so each one is a real pending order.
  const orderScript = path.join(work, 'order.lua');
  await writeFile(orderScript, `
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
local counter = 0
function setup(thread) thread:set("id", tostring(math.random(1, 1e9))) end
request = function()
  counter = counter + 1
  local slip = "\\255\\216\\255\\224" .. id .. "-" .. counter .. string.rep("z", 200)
  local body = '{"game_id":"${games.body.games.find((g) => g.price_lifetime > 0)?.id}","kind":"lifetime","slip_mime":"image/jpeg","slip_b64":"' .. base64(slip) .. '"}'
  return wrk.format("POST", "/api/orders", { ["Content-Type"] = "application/json", ["Authorization"] = "Bearer ${customer}" }, body)
end
`);

  const readPaths = [['/api/config'], ['/api/games'], [`/api/img/${pictureId}`]];
  const results = {};
  const record = (key, value) => (results[key] ??= []).push(value);
  for (let round = 0; round < rounds; round++) {
    for (const [readPath] of readPaths) {
      for (const clients of [16, 64, 256]) {
        for (const [name, base] of [['nginx', nginxURL], ['store', store.url]]) {
          record(`${name} ${readPath.replace(pictureId, '{id}')} c${clients}`, await wrk(base + readPath, clients));
        }
      }
    }
    record('store orders c32', await wrk(`${store.url}/api/orders`, 32, { script: orderScript }));

    // Under attack: slow clients and a password flood while the read path is measured.
    const stopSlow = slowClients(storePort, 64);
    const stopFlood = passwordFlood(store.url, 16);
    await sleep(1000);
    for (const [readPath] of readPaths) {
      record(`attacked ${readPath.replace(pictureId, '{id}')} c64`, await wrk(store.url + readPath, 64));
    }
    stopSlow();
    const floodStatuses = await stopFlood();
    console.log(`round ${round + 1}: password flood answers ${JSON.stringify(floodStatuses)}`);
  }

  // Memory: idle, during a burst of hostile requests beside 64 slow clients, and after.
  await sleep(2000);
  const idle = rssMiB(store.pid);
  const stopSlow = slowClients(storePort, 64);
  let peak = idle;
  const sampler = setInterval(() => (peak = Math.max(peak, rssMiB(store.pid))), 100);
  await hostileBurst(storePort, 96);
  clearInterval(sampler);
  stopSlow();
  await sleep(3000);
  const after = rssMiB(store.pid);

  console.log(`\nmedians of ${rounds} rounds, ${seconds} s each (wrk -t2)`);
  console.log('run'.padEnd(34) + 'req/s'.padStart(10) + 'p99 ms'.padStart(10) + 'errors'.padStart(9));
  for (const [key, runs] of Object.entries(results)) {
    const line = key.padEnd(34) + median(runs.map((r) => r.rate)).toFixed(0).padStart(10) +
      median(runs.map((r) => r.p99)).toFixed(1).padStart(10) + String(Math.max(...runs.map((r) => r.errors))).padStart(9);
    console.log(line);
  }
  console.log(`\nresident memory MiB: idle ${idle.toFixed(1)}, peak during burst ${peak.toFixed(1)}, ` +
    `3 s after ${after.toFixed(1)} (${((100 * (after - idle)) / idle).toFixed(1)} % over idle)`);
} finally {
  nginx?.kill('SIGTERM');
  await store?.stop();
  if (work) await rm(work, { recursive: true, force: true });
}
