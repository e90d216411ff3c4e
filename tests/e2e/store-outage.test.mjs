// zuvo-store on PostgreSQL while its database can't be reached: requests that need it are
// answered 503 with Retry-After, the outage is logged once when it starts and once when it
// ends, and the store is itself again when the database is back. Runs with
// ZUVO_TEST_POSTGRES only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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
