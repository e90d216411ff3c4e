// `Zuvo.exe publish` under Wine, as a store owner runs it, against a real zuvo-store: the
// Windows release it publishes is checked with openssl's own Ed25519 (not the launcher's
// signing code) against the release public key the build was configured with, over the
// bytes the store serves; one changed byte of those bytes fails the same check.
//   node exe_publish_test.mjs <Zuvo.exe> <version> <release public key> <dev key file> <zuvo-store>
// (WINEPREFIX as scripts/windows-test.sh sets it; ZUVO_STORE_PROGRAM overrides <zuvo-store>.)
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, rmSync } from 'node:fs';
import { copyFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startStore } from '../e2e/lib/store.mjs';
import { api, signIn } from '../e2e/lib/store-client.mjs';
import { requireStoreAndKey, windowsPath } from './wine.mjs';

const [exe, version, publicKey, devKeyFile, storeArgument] = process.argv.slice(2);
const storeProgram = process.env.ZUVO_STORE_PROGRAM || storeArgument;
requireStoreAndKey(storeProgram, devKeyFile);

const run = promisify(execFile);
const wine = (args, env = {}) =>
  run('wine', args, { env: { ...process.env, ...env }, timeout: 50_000, encoding: 'utf8' });

// openssl's Ed25519 check of `signature` over `message` with the raw 32-byte public key.
async function opensslVerifies(work, message, signature) {
  const der = Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), Buffer.from(publicKey, 'base64')]);
  await writeFile(path.join(work, 'pub.der'), der);
  await writeFile(path.join(work, 'message'), message);
  await writeFile(path.join(work, 'sig'), signature);
  try {
    execFileSync('openssl', ['pkeyutl', '-verify', '-pubin', '-keyform', 'DER', '-inkey', path.join(work, 'pub.der'),
      '-rawin', '-in', path.join(work, 'message'), '-sigfile', path.join(work, 'sig')], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

const work = await mkdtemp(path.join(tmpdir(), 'zuvo-exe-publish-'));
let store;
// The store ends with the test on every way out, signals included.
const stopStore = () => {
  if (store) {
    try { process.kill(store.pid, 'SIGKILL'); } catch {}
    rmSync(store.dataDir, { recursive: true, force: true });
  }
  rmSync(work, { recursive: true, force: true });
};
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => { stopStore(); process.exit(1); });
process.on('exit', stopStore);

// The launcher's data folder is %AppData%\Zuvo of the test prefix (Wine sets AppData from
// its registry); what was there is put back after.
const appdata = (await wine(['cmd', '/c', 'echo %AppData%'])).stdout.replace(/\r/g, '').trim();
const dataDir = (await run('winepath', ['-u', `${appdata}\\Zuvo`], { encoding: 'utf8' })).stdout.trim();
const stateFile = path.join(dataDir, 'launcher.json');
const earlierState = existsSync(stateFile) ? await readFile(stateFile) : null;
try {
  store = await startStore({ admins: ['owner@zuvo.test'] });
  const { token } = await signIn(store, 'owner@zuvo.test');
  execFileSync('mkdir', ['-p', dataDir]);
  await writeFile(stateFile, JSON.stringify({ token, installed: {} }));
  const program = path.join(work, 'Zuvo.exe');
  await copyFile(exe, program);

  const published = await wine([program, 'publish', await windowsPath(program), 'ทดสอบ'], {
    ZUVO_SERVER: store.url, ZUVO_RELEASE_KEY: await windowsPath(devKeyFile),
  });
  assert.equal(published.stdout.replace(/\r/g, ''),
    `publishing Zuvo ${version} for win…\nZuvo ${version} for win is live\n`, published.stderr);

  const manifest = (await api(store, '/update/latest.json')).body;
  assert.equal(manifest.win.version, version);
  const served = (await api(store, manifest.win.url)).body;
  assert.ok(Buffer.isBuffer(served) && served.length > 0, `no release file at ${manifest.win.url}`);
  const sha256 = createHash('sha256').update(served).digest('hex');
  assert.equal(manifest.win.sha256.toLowerCase(), sha256);
  // The release carries the program that was published, byte for byte.
  await writeFile(path.join(work, 'release.zip'), served);
  const packed = execFileSync('unzip', ['-p', path.join(work, 'release.zip'), 'Zuvo.exe'], { maxBuffer: 1 << 30 });
  assert.ok(packed.equals(await readFile(exe)), 'the release does not hold the published Zuvo.exe');

  const signature = Buffer.from(manifest.win.sig, 'base64');
  const signed = (bytes) =>
    Buffer.from(`zuvo-update|win|${version}|${createHash('sha256').update(bytes).digest('hex')}`);
  assert.ok(await opensslVerifies(work, signed(served), signature), 'openssl rejects the release signature');
  const changed = Buffer.from(served);
  changed[changed.length >> 1] ^= 0x01;
  assert.ok(!(await opensslVerifies(work, signed(changed), signature)), 'openssl accepts a changed release file');
  const otherVersion = Buffer.from(`zuvo-update|win|${version}.1|${sha256}`);
  assert.ok(!(await opensslVerifies(work, otherVersion, signature)), 'openssl accepts another version');
  console.log(`Zuvo.exe published ${version} for win (${served.length} bytes); openssl verifies its signature`);
} finally {
  if (earlierState) await writeFile(stateFile, earlierState);
  else await rm(stateFile, { force: true });
  await store?.stop();
  store = null;
  await rm(work, { recursive: true, force: true });
}
