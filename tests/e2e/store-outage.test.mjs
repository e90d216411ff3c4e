// zuvo-store on PostgreSQL while its database can't be reached: requests that need it are
// answered 503 with Retry-After, the outage is logged once when it starts and once when it
// ends, and the store is itself again when the database is back. A database that stops
// answering altogether costs a bounded wait, and what needs no database keeps answering.
// Runs with ZUVO_TEST_POSTGRES only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startStore } from './lib/store.mjs';
import { api } from './lib/store-client.mjs';

const server = process.env.ZUVO_TEST_POSTGRES;

// Runs SQL on the test server's maintenance database.
function sql(statement) {
  const url = new URL(server);
  execFileSync('/usr/lib/postgresql/15/bin/psql', ['-h', url.hostname, '-p', url.port, '-U', decodeURIComponent(url.username),
    '-d', url.pathname.slice(1) || 'postgres', '-v', 'ON_ERROR_STOP=1', '-qAtc', statement]);
}

test('a database that refuses connections gets 503 with Retry-After and two log lines', { skip: !server && 'PostgreSQL only' }, async () => {
  const store = await startStore();
  // The database lib/store.mjs made for the folder.
  const name = `zuvo_${path.basename(store.dataDir).replace(/[^a-z0-9]/gi, '_').toLowerCase()}`;
  try {
    assert.equal((await api(store, '/api/games')).status, 200);
    sql(`ALTER DATABASE ${name} ALLOW_CONNECTIONS false`);
    sql(`SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '${name}'`);
    for (let i = 0; i < 30; i++) {
      const answer = await api(store, '/api/games');
      assert.equal(answer.status, 503, JSON.stringify(answer.body));
      assert.equal(answer.headers.get('retry-after'), '5');
      assert.equal(answer.body.code, 'unavailable');
      assert.match(answer.body.error, /[\u0E00-\u0E7F]/);
    }
    sql(`ALTER DATABASE ${name} ALLOW_CONNECTIONS true`);
    assert.equal((await api(store, '/api/games')).status, 200);
    const lines = store.log().split('\n').filter((line) => /database|error/.test(line) && !/migrated/.test(line));
    assert.equal(lines.length, 2, lines.join('\n'));
    assert.match(lines[0], /database unavailable/);
    assert.match(lines[1], /after 30 /);
  } finally {
    try { sql(`ALTER DATABASE ${name} ALLOW_CONNECTIONS true`); } catch {}
    await store.stop();
  }
});

// The server process of the test cluster and every process it started: the server as a
// whole, which SIGSTOP freezes (connections are taken into the listen queue and never
// answered; statements under way never finish).
function serverProcesses(database) {
  const folder = execFileSync('/usr/lib/postgresql/15/bin/psql', ['-d', database, '-qAtc', 'SHOW data_directory']).toString().trim();
  const server = Number(readFileSync(path.join(folder, 'postmaster.pid'), 'utf8').split('\n')[0]);
  const parentOf = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
  const children = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try { return parentOf(pid) === server; } catch { return false; }
  });
  return [server, ...children];
}

test('a frozen database costs a bounded wait and a 503; the config and pictures keep answering', { skip: !server && 'PostgreSQL only', timeout: 120_000 }, async () => {
  const store = await startStore({ demo: true });
  const database = (() => { const url = new URL(server); url.pathname = `/zuvo_${path.basename(store.dataDir).replace(/[^a-z0-9]/gi, '_').toLowerCase()}`; return url.toString(); })();
  // A request given up on after 20 s, so that the cluster is woken again whatever happens.
  const timed = async (what) => {
    const started = Date.now();
    try {
      const response = await fetch(store.url + what, { signal: AbortSignal.timeout(20_000) });
      const bytes = Buffer.from(await response.arrayBuffer());
      const json = (response.headers.get('content-type') ?? '').startsWith('application/json');
      return { status: response.status, headers: response.headers, body: json ? JSON.parse(bytes) : bytes, seconds: (Date.now() - started) / 1000 };
    } catch (error) {
      return { status: 0, error, seconds: (Date.now() - started) / 1000 };
    }
  };
  const frozen = [];
  try {
    const games = await api(store, '/api/games');
    assert.equal(games.status, 200);
    const cover = games.body.games?.[0]?.cover_id ?? games.body[0]?.cover_id;
    assert.ok(cover, JSON.stringify(games.body).slice(0, 200));
    const config = await api(store, '/api/config');
    assert.equal(config.status, 200);

    frozen.push(...serverProcesses(database));
    for (const pid of frozen) {
      try { process.kill(pid, 'SIGSTOP'); } catch {}  // a session that just ended
    }
    // More requests that need the database than the store has workers, all at once.
    const waiting = Array.from({ length: 24 }, () => timed('/api/games'));
    await new Promise((resolve) => setTimeout(resolve, 300));
    // Meanwhile what needs no database answers at once, with what it said before.
    for (const what of ['/api/config', `/api/img/${cover}`]) {
      const answer = await timed(what);
      assert.equal(answer.status, 200, `${what}: ${answer.status} ${answer.error ?? ''}`);
      assert.ok(answer.seconds < 2, `${what} took ${answer.seconds} s`);
      if (what === '/api/config') assert.deepEqual(answer.body, config.body);
    }
    for (const answer of await Promise.all(waiting)) {
      assert.equal(answer.status, 503, `${answer.status} ${answer.error ?? ''}`);
      assert.equal(answer.headers.get('retry-after'), '5');
      assert.ok(answer.seconds < 15, `a request waited ${answer.seconds} s`);
    }
    // Once the database is known to be stalled, a request is answered without waiting on it.
    const later = await timed('/api/games');
    assert.equal(later.status, 503);
    assert.ok(later.seconds < 2, `a later request waited ${later.seconds} s`);

    for (const pid of frozen.splice(0)) {
      try { process.kill(pid, 'SIGCONT'); } catch {}
    }
    let back = null;
    for (let i = 0; i < 100 && back?.status !== 200; i++) {
      back = await timed('/api/games');
      if (back.status !== 200) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(back.status, 200);
  } finally {
    for (const pid of frozen) {
      try { process.kill(pid, 'SIGCONT'); } catch {}
    }
    await store.stop();
  }
});
