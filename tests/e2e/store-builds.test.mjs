// zuvo-store builds: upload in parts, finish checks, abort, downloads, launcher releases.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import { mkdtemp, readFile, readdir, rm, writeFile, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { canMountPrivately, startStore } from './lib/store.mjs';
import { api, signIn, createGame, placeOrder, uniqueJpeg } from './lib/store-client.mjs';
import { launcherProgram, macProgramHead } from './lib/program-heads.mjs';

let store, admin, player, work, archive;
before(async () => {
  store = await startStore({ admins: ['owner@zuvo.test'] });
  admin = (await signIn(store, 'owner@zuvo.test')).token;
  player = (await signIn(store, 'player@example.com')).token;
  await createGame(store, admin, { id: 'free-game', title: 'Free Game', price_lifetime: 0 });
  await createGame(store, admin, { id: 'paid-game', title: 'Paid Game', price_lifetime: 100 });
  // A real zip archive with an executable in a subfolder, about 300 KB.
  work = await mkdtemp(path.join(tmpdir(), 'zuvo-build-'));
  await mkdir(path.join(work, 'Game', 'bin'), { recursive: true });
  await writeFile(path.join(work, 'Game', 'bin', 'Game.exe'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  await writeFile(path.join(work, 'Game', 'data.bin'), randomBytes(300_000));
  execFileSync('zip', ['-q', '-r', '-0', 'game.zip', 'Game'], { cwd: work });
  archive = await readFile(path.join(work, 'game.zip'));
});
after(async () => {
  await store?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A launcher release's archive: its program at the top, as the launcher's publish page packs it.
async function releaseArchive(name, program) {
  const folder = await mkdtemp(path.join(work, 'release-'));
  await writeFile(path.join(folder, 'Zuvo.exe'), program, { mode: 0o755 });
  execFileSync('zip', ['-q', name, 'Zuvo.exe'], { cwd: folder });
  return readFile(path.join(folder, name));
}

// Starts a launcher release's upload and sends its archive in `count` parts; gives the finish
// request's body, signed with any 64 bytes (the launcher, not the store, checks signatures).
async function sendRelease(version, releaseZip, count = 1) {
  const started = await startUpload({ game_id: '_launcher', platform: 'win', version, entry: 'Zuvo.exe', signed: true });
  assert.equal(started.status, 200);
  const { key, upload_id } = started.body;
  const parts = [];
  for (const [i, bytes] of split(releaseZip, count).entries()) {
    parts.push({ part: i + 1, etag: (await sendPart(key, upload_id, i + 1, bytes)).body.etag });
  }
  return {
    game_id: '_launcher', platform: 'win', version, entry: 'Zuvo.exe', key, upload_id, parts,
    size: releaseZip.length, sha256: sha256(releaseZip), sig: randomBytes(64).toString('base64'), notes: 'แก้บัคหน้าร้าน',
  };
}

function split(bytes, count) {
  const size = Math.ceil(bytes.length / count);
  return Array.from({ length: count }, (_, i) => bytes.subarray(i * size, (i + 1) * size));
}

async function startUpload(body, token = admin) {
  return api(store, '/api/admin/builds/start', { token, body });
}

async function sendPart(key, uploadId, part, bytes, token = admin) {
  const query = new URLSearchParams({ key, part: String(part), upload_id: uploadId });
  return api(store, `/api/admin/builds/part?${query}`, {
    token,
    method: 'PUT',
    raw: bytes,
    headers: { 'Content-Type': 'application/octet-stream' },
  });
}

async function uploadFolderEntries() {
  return readdir(path.join(store.dataDir, 'uploads'));
}

test('three parts: a wrong size or hash is refused, the right finish publishes the build', async () => {
  const started = await startUpload({ game_id: 'free-game', platform: 'win', version: '1.2.0', entry: 'Game/bin/Game.exe' });
  assert.equal(started.status, 200);
  const { key, upload_id } = started.body;
  assert.ok(key && upload_id);
  const parts = [];
  for (const [i, bytes] of split(archive, 3).entries()) {
    const sent = await sendPart(key, upload_id, i + 1, bytes);
    assert.equal(sent.status, 200);
    assert.ok(sent.body.etag);
    parts.push({ part: i + 1, etag: sent.body.etag });
  }
  const finish = (extra) =>
    api(store, '/api/admin/builds/finish', {
      token: admin,
      body: { game_id: 'free-game', platform: 'win', version: '1.2.0', entry: 'Game/bin/Game.exe', key, upload_id, parts, size: archive.length, sha256: sha256(archive), ...extra },
    });
  const cases = [
    [{ size: archive.length + 1 }, 'size'],
    [{ sha256: sha256(Buffer.from('other')) }, 'sha256'],
    [{ parts: parts.slice(0, 2) }, 'bad_request'],
    [{ parts: [parts[1], parts[0], parts[2]] }, 'bad_request'],
    [{ parts: parts.map((p) => ({ ...p, etag: 'x' })) }, 'bad_request'],
    [{ version: '9.9.9' }, 'bad_request'],
  ];
  for (const [extra, code] of cases) {
    const refused = await finish(extra);
    assert.equal(refused.status, 400, JSON.stringify(extra).slice(0, 60));
    assert.equal(refused.body.code, code);
  }
  assert.equal((await api(store, '/api/games')).body.games.find((g) => g.id === 'free-game').builds.win, undefined);

  const done = await finish({ sha256: sha256(archive).toUpperCase() });
  assert.equal(done.status, 200);
  assert.deepEqual(await uploadFolderEntries(), [], 'parts are removed after finishing');
  const listed = (await api(store, '/api/games')).body.games.find((g) => g.id === 'free-game');
  assert.deepEqual(listed.builds, { win: { version: '1.2.0', size: archive.length } });
  const adminGame = (await api(store, '/api/admin/games', { token: admin })).body.games.find((g) => g.id === 'free-game');
  assert.equal(adminGame.builds.mac, null);
  assert.equal(adminGame.builds.win.entry, 'Game/bin/Game.exe');
  assert.ok(adminGame.builds.win.uploaded_at > 0);
  // The finished upload is closed: its parts can't be sent again.
  assert.equal((await sendPart(key, upload_id, 1, archive.subarray(0, 10))).status, 404);
});

test('download: owners and admins get the exact bytes with version, entry and hash headers', async () => {
  const refused = await api(store, '/api/download/free-game/win', { token: player });
  assert.equal(refused.status, 403);
  assert.match(refused.body.error, /[\u0E00-\u0E7F]/);
  assert.equal((await api(store, '/api/claim', { token: player, body: { game_id: 'free-game' } })).status, 200);

  for (const token of [player, admin]) {
    const response = await fetch(`${store.url}/api/download/free-game/win`, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-length'), String(archive.length));
    assert.equal(response.headers.get('x-version'), '1.2.0');
    assert.equal(response.headers.get('x-entry'), 'Game/bin/Game.exe');
    assert.equal(response.headers.get('x-sha256'), sha256(archive));
    // The unpacked size, for the launcher's room check: the files' sizes together.
    assert.equal(response.headers.get('x-unpacked-size'), String(300_000 + '#!/bin/sh\nexit 0\n'.length));
    const bytes = Buffer.from(await response.arrayBuffer());
    assert.ok(bytes.equals(archive), 'the archive arrives byte for byte');
  }
  // Byte ranges, against the hash as a strong ETag.
  const etag = `"${sha256(archive)}"`;
  const size = archive.length;
  const cases = [
    // [headers, status, first byte sent or null, last byte sent]
    [{ Range: 'bytes=1000-' }, 206, 1000, size - 1],
    [{ Range: 'bytes=10-19' }, 206, 10, 19],
    [{ Range: 'bytes=-100' }, 206, size - 100, size - 1],
    [{ Range: `bytes=${size - 5}-${size + 99}` }, 206, size - 5, size - 1],
    [{ Range: 'bytes=1000-', 'If-Range': etag }, 206, 1000, size - 1],
    [{ Range: 'bytes=1000-', 'If-Range': '"0000"' }, 200, 0, size - 1],
    [{ Range: 'bytes=1000-', 'If-Range': `W/${etag}` }, 200, 0, size - 1],
    [{ Range: 'bytes=1000-', 'If-Range': 'Tue, 15 Nov 1994 08:12:31 GMT' }, 200, 0, size - 1],
    [{ Range: `bytes=${size}-` }, 416, null],
    [{ Range: 'bytes=0-1,5-9' }, 200, 0, size - 1],
    [{ Range: 'bytes=abc' }, 200, 0, size - 1],
    [{ Range: 'bytes=20-10' }, 200, 0, size - 1],
    [{ Range: 'items=0-9' }, 200, 0, size - 1],
  ];
  for (const [headers, status, first, last] of cases) {
    const what = JSON.stringify(headers);
    const response = await fetch(`${store.url}/api/download/free-game/win`, { headers: { Authorization: `Bearer ${player}`, ...headers } });
    assert.equal(response.status, status, what);
    assert.equal(response.headers.get('etag'), etag, what);
    const bytes = Buffer.from(await response.arrayBuffer());
    if (status === 416) {
      assert.equal(response.headers.get('content-range'), `bytes */${size}`, what);
      continue;
    }
    assert.ok(bytes.equals(archive.subarray(first, last + 1)), what);
    if (status === 206) assert.equal(response.headers.get('content-range'), `bytes ${first}-${last}/${size}`, what);
  }
  assert.equal((await api(store, '/api/download/free-game/mac', { token: player })).status, 404);
  assert.equal((await api(store, '/api/download/free-game/linux', { token: player })).status, 404);
  assert.equal((await api(store, '/api/download/free-game/win')).status, 401);
});

test('abort removes the parts and closes the upload', async () => {
  const started = await startUpload({ game_id: 'paid-game', platform: 'mac', version: '0.1', entry: 'Game.app' });
  const { key, upload_id } = started.body;
  assert.equal((await sendPart(key, upload_id, 1, archive.subarray(0, 1000))).status, 200);
  assert.equal((await uploadFolderEntries()).length, 1);
  assert.equal((await api(store, '/api/admin/builds/abort', { token: admin, body: { key, upload_id } })).status, 200);
  assert.deepEqual(await uploadFolderEntries(), []);
  assert.equal((await sendPart(key, upload_id, 2, archive.subarray(0, 1000))).status, 404);
  const finished = await api(store, '/api/admin/builds/finish', {
    token: admin,
    body: { key, upload_id, parts: [{ part: 1, etag: 'x' }], size: 1000, sha256: '0'.repeat(64) },
  });
  assert.equal(finished.status, 404);
});

test('upload checks: ids, platforms, versions, entries, part numbers and sizes', async () => {
  const base = { game_id: 'paid-game', platform: 'win', version: '1.0.0', entry: 'Game.exe' };
  const cases = [
    [{ game_id: 'no-such-game' }, 404],
    [{ game_id: '../../etc' }, 404],
    [{ platform: 'linux' }, 400],
    [{ version: '1.0 beta' }, 400],
    [{ version: 'x'.repeat(33) }, 400],
    [{ entry: '../evil.exe' }, 400],
    [{ entry: '/abs/Game.exe' }, 400],
    [{ entry: '' }, 400],
    [{ signed: true }, 400],
    [{ game_id: '_launcher' }, 400],
    // A launcher version names the manifest's file address: one without a digit can't.
    ...['.', '..', '-', '+'].map((version) => [{ game_id: '_launcher', signed: true, version }, 400]),
  ];
  for (const [change, status] of cases) {
    const result = await startUpload({ ...base, ...change });
    assert.equal(result.status, status, JSON.stringify(change));
  }
  assert.equal((await startUpload({ ...base, version: '1.0.0+build.7' })).status, 200);
  const { key, upload_id } = (await startUpload(base)).body;
  for (const part of ['0', '-1', '2001', 'abc', '']) {
    const query = new URLSearchParams({ key, part, upload_id });
    const result = await api(store, `/api/admin/builds/part?${query}`, { token: admin, method: 'PUT', raw: Buffer.from('x') });
    assert.equal(result.status, 400, `part ${part}`);
  }
  assert.equal((await sendPart('wrong-key', upload_id, 1, Buffer.from('x'))).status, 404);
  const tooBig = await sendPart(key, upload_id, 1, Buffer.alloc(24 * 1024 * 1024 + 1));
  assert.equal(tooBig.status, 413);
  assert.equal((await sendPart(key, upload_id, 1, Buffer.alloc(24 * 1024 * 1024, 7))).status, 200);
  await api(store, '/api/admin/builds/abort', { token: admin, body: { key, upload_id } });
});

// Writes `chunks` to one raw connection (waiting `pause` ms after each) and gives all it
// read until the peer closed or `until` matched.
function exchangeRaw(chunks, { until, pause = 0 } = {}) {
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(store.url);
    const socket = net.connect(Number(port), hostname);
    let got = '';
    const done = () => { socket.destroy(); resolve(got); };
    socket.on('data', (data) => {
      got += data.toString('latin1');
      if (until?.test(got)) done();
    });
    socket.on('close', done);
    socket.on('error', (error) => (error.code === 'ECONNRESET' || error.code === 'EPIPE' ? done() : reject(error)));
    socket.on('connect', async () => {
      for (const chunk of chunks) {
        if (socket.destroyed) return;
        socket.write(chunk);
        if (pause) await new Promise((r) => setTimeout(r, pause));
      }
    });
  });
}

test('a part is written as it arrives: chunked or of known length, answered early, kept alive after', async () => {
  const { key, upload_id } = (await startUpload({ game_id: 'free-game', platform: 'mac', version: '2.0', entry: 'G.app' })).body;
  const target = (part, id = upload_id) => `/api/admin/builds/part?${new URLSearchParams({ key, part: String(part), upload_id: id })}`;
  const head = (path, fields) =>
    `PUT ${path} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${admin}\r\n${fields.map((f) => f + '\r\n').join('')}\r\n`;
  const bytes = randomBytes(3 * 1024 * 1024 + 17);

  // Two parts on one connection, the second's head sent with the first's last bytes.
  const one = bytes.subarray(0, 2_500_000);
  const two = bytes.subarray(2_500_000);
  const both = await exchangeRaw([
    head(target(1), [`Content-Length: ${one.length}`]) + '',
    one.subarray(0, 1_000_000),
    Buffer.concat([one.subarray(1_000_000), Buffer.from(head(target(2), [`Content-Length: ${two.length}`, 'Connection: close'])), two]),
  ]);
  const etags = [...both.matchAll(/"etag":"([0-9a-f]{64})"/g)].map((m) => m[1]);
  assert.deepEqual(etags, [sha256(one), sha256(two)], both.slice(0, 400));

  // Chunked, in pieces with pauses between them.
  const chunk = (b) => Buffer.concat([Buffer.from(b.length.toString(16) + '\r\n'), b, Buffer.from('\r\n')]);
  const pieces = split(bytes, 5).map(chunk);
  const chunked = await exchangeRaw(
    [head(target(3), ['Transfer-Encoding: chunked', 'Connection: close']), ...pieces, '0\r\n\r\n'], { pause: 20 });
  assert.match(chunked, /^HTTP\/1.1 200/);
  assert.ok(chunked.includes(sha256(bytes)), chunked.slice(0, 400));

  // Over the limit without a length: cut off at the limit, 413.
  const huge = Buffer.alloc(1024 * 1024, 1);
  const over = await exchangeRaw(
    [head(target(4), ['Transfer-Encoding: chunked']), ...Array.from({ length: 25 }, () => chunk(huge)), '0\r\n\r\n'],
    { until: /\r\n\r\n\{.*\}/s });
  assert.match(over, /^HTTP\/1.1 413/);

  // An upload that doesn't exist is answered before its body is sent.
  const early = await exchangeRaw(
    [head(target(1, 'f'.repeat(32)), ['Content-Length: 20000000', 'Expect: 100-continue'])], { until: /HTTP\/1.1 404[^]*\}/ });
  assert.match(early, /HTTP\/1.1 404/);

  const stored = await readdir(path.join(store.dataDir, 'uploads', upload_id));
  assert.deepEqual(stored.sort(), ['1.part', '2.part', '3.part']);
  await api(store, '/api/admin/builds/abort', { token: admin, body: { key, upload_id } });
});

test('a launcher release appears in the manifest, in launcher_info and on the home page', async () => {
  assert.equal((await api(store, '/update/latest.json')).status, 404);
  assert.deepEqual((await api(store, '/api/config')).body.launcher_info, { mac: null, win: null });

  // A program with bytes that don't pack, so the archive goes in three parts of some size.
  const archive = await releaseArchive('release-1.4.0.zip', Buffer.concat([launcherProgram('1.4.0'), randomBytes(300_000)]));
  const body = await sendRelease('1.4.0', archive, 3);
  const { sig } = body;
  assert.equal((await api(store, '/api/admin/builds/finish', { token: admin, body: { ...body, sig: 'short' } })).status, 400);
  assert.equal((await api(store, '/api/admin/builds/finish', { token: admin, body: { ...body, sig, notes: 'ก'.repeat(501) } })).status, 400);
  const done = await api(store, '/api/admin/builds/finish', { token: admin, body: { ...body, sig } });
  assert.equal(done.status, 200);

  const manifest = await api(store, '/update/latest.json');
  assert.equal(manifest.status, 200);
  assert.equal(manifest.body.version, '1.4.0');
  assert.equal(manifest.body.mac, undefined);
  const file = manifest.body.win;
  assert.equal(file.version, '1.4.0');
  assert.equal(file.notes, 'แก้บัคหน้าร้าน');
  assert.equal(file.size, archive.length);
  assert.equal(file.sha256, sha256(archive));
  assert.equal(file.sig, sig);
  assert.match(file.url, /^\/[^/]/);
  const fetched = await fetch(store.url + file.url);
  assert.equal(fetched.status, 200);
  assert.equal(fetched.headers.get('etag'), `"${sha256(archive)}"`);
  assert.ok(Buffer.from(await fetched.arrayBuffer()).equals(archive));
  const tail = await fetch(store.url + file.url, { headers: { Range: 'bytes=100-', 'If-Range': fetched.headers.get('etag') } });
  assert.equal(tail.status, 206);
  assert.ok(Buffer.from(await tail.arrayBuffer()).equals(archive.subarray(100)));

  const info = (await api(store, '/api/config')).body.launcher_info;
  assert.equal(info.mac, null);
  assert.equal(info.win.version, '1.4.0');
  assert.equal(info.win.size, archive.length);
  assert.equal(info.win.notes, 'แก้บัคหน้าร้าน');
  assert.ok(info.win.uploaded_at > 0);

  const home = await fetch(store.url + '/');
  const html = await home.text();
  assert.match(html, /lang="th"/);
  assert.ok(html.includes(`href="${file.url}"`), 'the home page links the Windows launcher');
  assert.equal((await fetch(store.url + '/fonts/mitr-thai-400-normal.woff2')).status, 200);
});

test('a launcher release whose program no launcher could start, or of another version, is refused and leaves nothing', async () => {
  const before = (await api(store, '/update/latest.json')).body;
  const releases = async () => readdir(path.join(store.dataDir, 'releases'));
  const kept = await releases();
  const cases = [
    ['20 bytes with a tag', Buffer.from('ZUVOVER:1.5.0:END...'), 'not_program', 'ไฟล์นี้ไม่ใช่โปรแกรมที่ Windows เปิดได้ เลือก Zuvo.exe ที่ build แล้ว'],
    ['a Mac program', launcherProgram('1.5.0', macProgramHead()), 'not_program', 'ไฟล์นี้ไม่ใช่โปรแกรมที่ Windows เปิดได้'],
    ['another version inside', launcherProgram('1.4.9'), 'build_tag', 'เลขเวอร์ชันที่ฝังอยู่ในไฟล์ (1.4.9) ไม่ตรงกับเวอร์ชันที่เผยแพร่ (1.5.0)'],
    ['no tag', Buffer.concat([launcherProgram('1.5.0').subarray(0, 0x200), randomBytes(100_000)]), 'build_tag', 'ไฟล์นี้ไม่มีเลขเวอร์ชันฝังอยู่'],
  ];
  for (const [what, program, code, message] of cases) {
    const body = await sendRelease('1.5.0', await releaseArchive(`refused-${code}.zip`, program), 2);
    const refused = await api(store, '/api/admin/builds/finish', { token: admin, body });
    assert.equal(refused.status, 400, what);
    assert.equal(refused.body.code, code, what);
    assert.ok(refused.body.error.startsWith(message), `${what}: ${refused.body.error}`);
    // The upload is over: its parts, its archive and its row are gone.
    assert.equal((await api(store, '/api/admin/builds/finish', { token: admin, body })).status, 404, what);
    assert.ok(!(await uploadFolderEntries()).includes(body.upload_id), what);
    assert.deepEqual(await releases(), kept, what);
  }
  assert.deepEqual((await api(store, '/update/latest.json')).body, before);

  // The same release with its own version inside is taken.
  const body = await sendRelease('1.5.0', await releaseArchive('release-1.5.0.zip', launcherProgram('1.5.0')));
  assert.equal((await api(store, '/api/admin/builds/finish', { token: admin, body })).status, 200);
  assert.equal((await api(store, '/update/latest.json')).body.version, '1.5.0');
});

test('a full disk is answered 507 with a Thai message; a finish checks for room first', { skip: !canMountPrivately() && 'no private mounts here' }, async () => {
  const full = await startStore({ admins: ['owner@zuvo.test'], smallDisks: { builds: '256k', slips: '64k' } });
  try {
    const owner = (await signIn(full, 'owner@zuvo.test')).token;
    const buyer = (await signIn(full, 'buyer@example.com')).token;
    await createGame(full, owner, { id: 'big-game', price_lifetime: 10 });
    const isDiskFull = (result, what) => {
      assert.equal(result.status, 507, `${what}: ${JSON.stringify(result.body)}`);
      assert.equal(result.body.code, 'disk_full');
      assert.match(result.body.error, /ดิสก์ของร้านเต็ม/);
    };
    isDiskFull(await placeOrder(full, buyer, 'big-game', uniqueJpeg(200_000)), 'slip');

    const begun = await api(full, '/api/admin/builds/start', {
      token: owner, body: { game_id: 'big-game', platform: 'win', version: '1.0.0', entry: 'Game/bin/Game.exe' },
    });
    const { key, upload_id } = begun.body;
    const query = new URLSearchParams({ key, part: '1', upload_id });
    const part = await api(full, `/api/admin/builds/part?${query}`, { token: owner, method: 'PUT', raw: archive });
    assert.equal(part.status, 200);
    const finished = await api(full, '/api/admin/builds/finish', {
      token: owner,
      body: { key, upload_id, parts: [{ part: 1, etag: part.body.etag }], size: archive.length, sha256: sha256(archive) },
    });
    isDiskFull(finished, 'finish');
    assert.match(full.log(), /no room for an archive/);
  } finally {
    await full.stop();
  }
});

test('finish refuses, in Thai and saying why, an archive that some player could not install', async () => {
  await createGame(store, admin, { id: 'tool-game', title: 'Tool Game', price_lifetime: 0 });
  const folder = path.join(work, 'tools');
  const game = path.join(folder, 'game');
  await mkdir(game, { recursive: true });
  await writeFile(path.join(game, 'Game.exe'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  await writeFile(path.join(game, 'data.bin'), 'level\n'.repeat(5000));
  execFileSync('7z', ['a', '-tzip', '-mm=LZMA', '-bd', '-bso0', '-bsp0', '../lzma.zip', '.'], { cwd: game });
  execFileSync('zip', ['-q', '-r', 'folder.zip', 'game'], { cwd: folder });
  execFileSync('zip', ['-q', '-r', '../good.zip', '.'], { cwd: game });
  const publish = async (file) => {
    const bytes = await readFile(path.join(folder, file));
    const meta = { game_id: 'tool-game', platform: 'win', version: '1.0.0', entry: 'Game.exe' };
    const { key, upload_id } = (await startUpload(meta)).body;
    const sent = await sendPart(key, upload_id, 1, bytes);
    return api(store, '/api/admin/builds/finish', {
      token: admin,
      body: { ...meta, key, upload_id, parts: [{ part: 1, etag: sent.body.etag }], size: bytes.length, sha256: sha256(bytes) },
    });
  };
  const refusals = [
    ['lzma.zip', 'not_installable', /แบบ LZMA.*Deflate/],
    ['folder.zip', 'no_entry', /ไม่มี Game\.exe/],
  ];
  for (const [file, code, reason] of refusals) {
    const refused = await publish(file);
    assert.equal(refused.status, 400, file);
    assert.equal(refused.body.code, code, file);
    assert.match(refused.body.error, reason);
  }
  assert.equal((await api(store, '/api/games')).body.games.find((g) => g.id === 'tool-game').builds.win, undefined);
  assert.equal((await publish('good.zip')).status, 200);
});
