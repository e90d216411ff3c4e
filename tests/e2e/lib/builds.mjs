// Game builds for tests that install through the launcher: a small real zip archive, and its
// publication through the owner's upload calls, in parts as the back office sends them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { api } from './store-client.mjs';

// A stored (not deflated) archive of Game/Game.exe, a script that ends at once, with
// `padding` random bytes beside it in Game/data.bin; made in a new folder under `work`.
export async function gameArchive(work, { script = '#!/bin/sh\nexit 0\n', padding = 0 } = {}) {
  const folder = await mkdtemp(join(work, 'build-'));
  await mkdir(join(folder, 'Game'));
  await writeFile(join(folder, 'Game', 'Game.exe'), script, { mode: 0o755 });
  if (padding) await writeFile(join(folder, 'Game', 'data.bin'), randomBytes(padding));
  execFileSync('zip', ['-q', '-r', '-0', 'game.zip', 'Game'], { cwd: folder });
  return readFile(join(folder, 'game.zip'));
}

// Publishes `bytes` as the game's Windows build, sent in parts of 16 MiB.
export async function publishBuild(store, token, gameID, bytes, version = '1.0.0') {
  const partSize = 16 * 1024 * 1024;
  const meta = { game_id: gameID, platform: 'win', version, entry: 'Game/Game.exe' };
  const started = (await api(store, '/api/admin/builds/start', { token, body: meta })).body;
  const parts = [];
  for (let at = 0, part = 1; at < bytes.length; at += partSize, part++) {
    const query = new URLSearchParams({ key: started.key, part: String(part), upload_id: started.upload_id });
    const sent = await api(store, `/api/admin/builds/part?${query}`, {
      token, method: 'PUT', raw: bytes.subarray(at, at + partSize), headers: { 'Content-Type': 'application/octet-stream' },
    });
    assert.equal(sent.status, 200, JSON.stringify(sent.body));
    parts.push({ part, etag: sent.body.etag });
  }
  const finished = await api(store, '/api/admin/builds/finish', {
    token,
    body: {
      ...meta, key: started.key, upload_id: started.upload_id,
      parts, size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex'),
    },
  });
  assert.equal(finished.status, 200, JSON.stringify(finished.body));
}
