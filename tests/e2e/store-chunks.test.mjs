// A build's chunk index and its chunks: what an update downloads in place of the archive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm, writeFile, mkdir, symlink, utimes } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startStore } from './lib/store.mjs';
import { api, signIn, createGame } from './lib/store-client.mjs';
import { publishBuild } from './lib/builds.mjs';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const unzstd = (bytes) => execFileSync('zstd', ['-d', '-c', '-q'], { input: bytes, maxBuffer: 1 << 26 });

let store, admin, player, work, dataDir;
before(async () => {
  // A folder of our own, kept across the restart below.
  dataDir = await mkdtemp(path.join(tmpdir(), 'zuvo-chunks-store-'));
  store = await startStore({ admins: ['owner@zuvo.test'], dataDir });
  admin = (await signIn(store, 'owner@zuvo.test')).token;
  player = (await signIn(store, 'player@example.com')).token;
  for (const id of ['alpha', 'beta', 'gamma']) await createGame(store, admin, { id, title: id, price_lifetime: 0 });
  work = await mkdtemp(path.join(tmpdir(), 'zuvo-chunks-'));
});
after(async () => {
  await store?.stop();
  for (const folder of [work, dataDir]) if (folder) await rm(folder, { recursive: true, force: true });
});

// A game folder zipped with Info-ZIP: `files` maps paths to contents (a Buffer, or
// {link: target}, or {folder: true}); paths under Game/.
async function archiveOf(name, files) {
  const folder = await mkdtemp(path.join(work, `${name}-`));
  for (const [file, content] of Object.entries(files)) {
    const where = path.join(folder, file);
    await mkdir(path.dirname(where), { recursive: true });
    if (content.link) await symlink(content.link, where);
    else if (content.folder) await mkdir(where, { recursive: true });
    else await writeFile(where, content.bytes ?? content, { mode: content.mode ?? 0o644 });
  }
  execFileSync('zip', ['-q', '-r', '-y', 'game.zip', 'Game'], { cwd: folder });
  return readFile(path.join(folder, 'game.zip'));
}

async function indexOf(game, token = admin) {
  const answer = await api(store, `/api/index/${game}/win`, { token });
  assert.equal(answer.status, 200, String(answer.body));
  return answer;
}

// The records of a batch answer: 4-byte big-endian length, then the zstd bytes.
function records(body) {
  const out = [];
  for (let at = 0; at < body.length;) {
    const length = body.readUInt32BE(at);
    out.push(body.subarray(at + 4, at + 4 + length));
    at += 4 + length;
  }
  return out;
}

async function fetchChunks(names, token = player) {
  return api(store, '/api/chunks', { token, body: { chunks: names } });
}

async function chunkFiles() {
  const names = [];
  for (const prefix of await readdir(path.join(store.dataDir, 'chunks'))) {
    names.push(...(await readdir(path.join(store.dataDir, 'chunks', prefix))));
  }
  return names.sort();
}

const chunkNames = (index) => index.files.flatMap((file) => (file.chunks ?? []).map(([name]) => name));

// Shared between builds: two large files of random bytes, so every chunk of them is unique.
const shared = randomBytes(700_000);
const compressible = Buffer.from('ข้อมูลเกม '.repeat(60_000));

test('the index states every file of the archive, and its chunks put each file back', async () => {
  const program = Buffer.from('#!/bin/sh\nexit 0\n');
  const bytes = await archiveOf('alpha', {
    'Game/Game.exe': { bytes: program, mode: 0o755 },
    'Game/data/shared.bin': shared,
    'Game/data/text.txt': compressible,
    'Game/data/empty.txt': Buffer.alloc(0),
    'Game/lib/current': { link: 'shared-1.so' },
    'Game/saves': { folder: true },
  });
  await publishBuild(store, admin, 'alpha', bytes);
  const answer = await indexOf('alpha');
  const index = answer.body;
  assert.equal(index.format, 1);
  assert.deepEqual(index.archive, { size: bytes.length, sha256: sha256(bytes) });
  const byPath = Object.fromEntries(index.files.map((file) => [file.path, file]));
  assert.deepEqual(Object.keys(byPath).sort(), [
    'Game', 'Game/Game.exe', 'Game/data', 'Game/data/empty.txt', 'Game/data/shared.bin', 'Game/data/text.txt',
    'Game/lib', 'Game/lib/current', 'Game/saves',
  ]);
  assert.equal(byPath['Game/saves'].folder, true);
  assert.equal(byPath['Game/lib/current'].link, 'shared-1.so');
  assert.equal(byPath['Game/Game.exe'].mode, 0o755);
  assert.equal(byPath['Game/data/text.txt'].mode, 0o644);
  assert.deepEqual(byPath['Game/data/empty.txt'].chunks, []);

  const contents = { 'Game/Game.exe': program, 'Game/data/shared.bin': shared, 'Game/data/text.txt': compressible };
  for (const [file, content] of Object.entries(contents)) {
    const entry = byPath[file];
    assert.equal(entry.size, content.length, file);
    assert.equal(entry.sha256, sha256(content), file);
    const names = entry.chunks.map(([name]) => name);
    const answer = await fetchChunks(names);
    assert.equal(answer.status, 200);
    assert.equal(answer.headers.get('content-type'), 'application/octet-stream');
    const parts = records(answer.body).map(unzstd);
    assert.equal(parts.length, names.length);
    parts.forEach((part, i) => {
      assert.equal(sha256(part), names[i], 'a chunk is named by its bytes');
      assert.equal(part.length, entry.chunks[i][1]);
      assert.ok(part.length <= 256 * 1024);
    });
    assert.ok(Buffer.concat(parts).equals(content), file);
  }
  // Content-defined sizes: the random file's chunks between the minimum and the maximum,
  // but the last; the repeated text packs small.
  const sizes = byPath['Game/data/shared.bin'].chunks.map(([, size]) => size);
  assert.ok(sizes.length >= 3, `${sizes}`);
  for (const size of sizes.slice(0, -1)) assert.ok(size >= 16 * 1024 && size <= 256 * 1024, `${sizes}`);
  const packed = byPath['Game/data/text.txt'].chunks.reduce((sum, [, , zstd]) => sum + zstd, 0);
  assert.ok(packed < compressible.length / 10, `${packed}`);

  // A strong tag that a repeated request is answered 304 by.
  const tag = answer.headers.get('etag');
  assert.match(tag, /^"index1-[0-9a-f]{64}"$/);
  const again = await api(store, '/api/index/alpha/win', { token: admin, headers: { 'If-None-Match': tag } });
  assert.equal(again.status, 304);
});

test('an insertion in the middle of a file changes only the chunks around it', async () => {
  const inserted = Buffer.concat([shared.subarray(0, 350_000), Buffer.from('patch'), shared.subarray(350_000)]);
  await publishBuild(store, admin, 'beta', await archiveOf('beta', {
    'Game/Game.exe': { bytes: Buffer.from('#!/bin/sh\n'), mode: 0o755 },
    'Game/moved/shared.bin': inserted,
  }));
  const before = (await indexOf('alpha')).body.files.find((file) => file.path === 'Game/data/shared.bin');
  const after = (await indexOf('beta')).body.files.find((file) => file.path === 'Game/moved/shared.bin');
  const old = new Set(before.chunks.map(([name]) => name));
  const fresh = after.chunks.filter(([name]) => !old.has(name));
  assert.ok(fresh.length <= 2, `${fresh.length} of ${after.chunks.length} chunks changed`);
  assert.ok(after.chunks.length - fresh.length >= before.chunks.length - 2);
});

test('chunks are stored once; a deleted build takes at the next start only the chunks no other build names', async () => {
  await publishBuild(store, admin, 'gamma', await archiveOf('gamma', {
    'Game/Game.exe': { bytes: Buffer.from('#!/bin/sh\n'), mode: 0o755 },
    'Game/copy-of-shared.bin': shared,
    'Game/own.bin': randomBytes(100_000),
  }));
  const indexes = {};
  for (const game of ['alpha', 'beta', 'gamma']) indexes[game] = (await indexOf(game)).body;
  const all = new Set(Object.values(indexes).flatMap(chunkNames));
  assert.deepEqual(await chunkFiles(), [...all].sort(), 'each chunk once, and nothing else');

  assert.equal((await api(store, '/api/admin/games/gamma', { token: admin, method: 'DELETE' })).status, 200);
  await store.stop();
  // A store on a shared database leaves files younger than an hour (another process may be
  // writing them): these are older.
  const hoursAgo = new Date(Date.now() - 2 * 3600_000);
  for (const name of await chunkFiles()) await utimes(path.join(dataDir, 'chunks', name.slice(0, 2), name), hoursAgo, hoursAgo);
  for (const name of await readdir(path.join(dataDir, 'indexes'))) await utimes(path.join(dataDir, 'indexes', name), hoursAgo, hoursAgo);
  store = await startStore({ admins: ['owner@zuvo.test'], dataDir });
  admin = (await signIn(store, 'owner@zuvo.test')).token;
  player = (await signIn(store, 'player@example.com')).token;
  const kept = new Set([...chunkNames(indexes.alpha), ...chunkNames(indexes.beta)]);
  assert.deepEqual(await chunkFiles(), [...kept].sort());
  assert.ok(chunkNames(indexes.gamma).some((name) => !kept.has(name)), 'gamma had chunks of its own');
  assert.deepEqual((await readdir(path.join(dataDir, 'indexes'))).length, 2);
  // The builds left are whole.
  const names = chunkNames(indexes.alpha);
  const answer = await fetchChunks(names);
  assert.equal(records(answer.body).length, names.length);
});

test('a chunk request with a malformed or unknown name is refused before anything is read', async () => {
  const known = chunkNames((await indexOf('alpha')).body)[0];
  const cases = [
    [['../../store.db'], 400],
    [[`../${known}`], 400],
    [[known.toUpperCase()], 400],
    [[known.slice(1)], 400],
    [[known, 42], 400],
    [[], 400],
    [Array(257).fill(known), 400],
    [[known, '0'.repeat(64)], 404],
  ];
  for (const [names, status] of cases) {
    const answer = await fetchChunks(names);
    assert.equal(answer.status, status, JSON.stringify(names).slice(0, 80));
    assert.ok(!(answer.body instanceof Buffer) || answer.body.length < 1000, 'no chunk bytes in a refusal');
  }
  assert.equal((await api(store, '/api/chunks', { body: { chunks: [known] } })).status, 401);
  assert.equal((await api(store, '/api/chunks', { token: player, body: '[1,2' })).status, 400);
  // One chunk by name: immutable, and only for a well-formed name.
  const one = await api(store, `/api/chunks/${known}`, { token: player });
  assert.equal(one.status, 200);
  assert.equal(sha256(unzstd(one.body)), known);
  assert.match(one.headers.get('cache-control'), /immutable/);
  assert.equal((await api(store, '/api/chunks/..%2Fstore.db', { token: player })).status, 400);
  assert.equal((await api(store, `/api/chunks/${'f'.repeat(64)}`, { token: player })).status, 404);
});

test('the index of a paid game is for its owners only', async () => {
  await createGame(store, admin, { id: 'paid', title: 'Paid', price_lifetime: 100 });
  await publishBuild(store, admin, 'paid', await archiveOf('paid', { 'Game/Game.exe': { bytes: Buffer.from('x'), mode: 0o755 } }));
  assert.equal((await api(store, '/api/index/paid/win', { token: player })).status, 403);
  assert.equal((await api(store, '/api/index/paid/win')).status, 401);
  assert.equal((await api(store, '/api/index/paid/mac', { token: admin })).status, 404);
});
