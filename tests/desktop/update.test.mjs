// One real launcher update end to end: a newer launcher is published with `zuvo publish`,
// signed with this build's release key, to a real zuvo-store; the older launcher, copied into a writable folder,
// finds it, stages it and replaces itself, at once (RestartToUpdate) or at its next start.
// The publisher and the launcher that stages and applies an update at its next start are the
// shipped zuvo; RestartToUpdate is asked for through the window's test report, so that run uses
// the test variant of the window program. The newer launcher is a test variant too, whose
// report shows its window opening.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createPrivateKey, createPublicKey, verify } from 'node:crypto';
import { copyFile, mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { api, signIn } from '../e2e/lib/store-client.mjs';
import { startStore } from '../e2e/lib/store.mjs';
import {
  environment, findWindow, makeSandbox, readReport, shippedBinary, startSessionBus, startDisplay, startZuvo,
  waitFor, zuvoBinary,
} from './lib/desktop.mjs';

const nextVersion = process.env.ZUVO_NEXT_VERSION;
const exists = (path) => stat(path).then(() => true, () => false);
const processAlive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

let screen;
let bus;
let store;
let owner;
before(async () => {
  screen = await startDisplay();
  bus = await startSessionBus();
  store = await startStore({ admins: ['owner@zuvo.test'] });
  owner = (await signIn(store, 'owner@zuvo.test')).token;
  await publishNext();
});
after(async () => {
  await store?.stop();
  await bus?.stop();
  await screen?.stop();
});

// `zuvo publish` in a sandbox of its own, as the owner would run it; gives {code, stdout, stderr}.
async function publishCommand(args, { token, key = process.env.ZUVO_RELEASE_DEV_KEY } = {}) {
  const sandbox = await makeSandbox();
  try {
    await mkdir(sandbox.dataDir, { recursive: true });
    if (token) await writeFile(join(sandbox.dataDir, 'launcher.json'), JSON.stringify({ token, installed: {} }));
    const env = {
      PATH: process.env.PATH, HOME: sandbox.home, XDG_CONFIG_HOME: sandbox.config, XDG_DATA_HOME: sandbox.data,
      ZUVO_SERVER: store.url, ZUVO_RELEASE_KEY: key,
    };
    return await new Promise((resolve) => {
      execFile(shippedBinary(), ['publish', ...args], { env, timeout: 120_000 }, (error, stdout, stderr) =>
        resolve({ code: error ? error.code : 0, stdout, stderr }));
    });
  } finally {
    await sandbox.remove();
  }
}

// The newer launcher, published with the older one's command line as the signed-in owner.
async function publishNext() {
  const work = join(store.dataDir, 'next');
  await mkdir(work, { recursive: true });
  await copyFile(process.env.ZUVO_NEXT_BIN, join(work, 'Zuvo.exe'));
  const published = await publishCommand([join(work, 'Zuvo.exe'), ' เร็วขึ้น '], { token: owner });
  assert.equal(published.code, 0, published.stderr);
  assert.equal(published.stdout, `publishing Zuvo ${nextVersion} for win…\nZuvo ${nextVersion} for win is live\n`);
}

test('zuvo publish: usage, not signed in, another store\'s key; the release carries sig and notes', async () => {
  const usage = await publishCommand([]);
  assert.equal(usage.code, 2);
  assert.equal(usage.stderr, 'usage: Zuvo publish <Zuvo.app|Zuvo.exe> ["อะไรใหม่"]\n');
  const signedOut = await publishCommand([shippedBinary()]);
  assert.equal(signedOut.code, 1);
  assert.equal(signedOut.stderr, 'เข้าสู่ระบบด้วยบัญชีแอดมินในแอพ Zuvo บนเครื่องนี้ก่อน\n');
  const otherKey = join(store.dataDir, 'other-key.txt');
  await writeFile(otherKey, `${Buffer.alloc(32, 9).toString('base64')}\n`);
  const work = join(store.dataDir, 'next');
  const other = await publishCommand([join(work, 'Zuvo.exe')], { token: owner, key: otherKey });
  assert.equal(other.code, 1);
  assert.equal(other.stderr, 'กุญแจนี้ไม่ใช่กุญแจของร้าน\n');

  // What before() published: signed by the owner's key over platform, version and hash.
  const manifest = (await api(store, '/update/latest.json')).body;
  assert.equal(manifest.win.version, nextVersion);
  assert.equal(manifest.win.notes, 'เร็วขึ้น');
  const seed = Buffer.from((await readFile(process.env.ZUVO_RELEASE_DEV_KEY, 'utf8')).trim(), 'base64');
  const privateKey = createPrivateKey({
    key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]), format: 'der', type: 'pkcs8',
  });
  const message = Buffer.from(`zuvo-update|win|${nextVersion}|${manifest.win.sha256.toLowerCase()}`);
  assert.ok(verify(null, message, createPublicKey(privateKey), Buffer.from(manifest.win.sig, 'base64')));
});

// Starts a launcher whose end is seen from its exit alone: the program it starts in its place
// inherits its standard error, which therefore stays open after it has gone.
function startReplaceable(env, program) {
  const launcher = startZuvo(env, [], program);
  let stderr = '';
  launcher.child.stderr.on('data', (chunk) => { stderr += chunk; });
  launcher.ended = new Promise((resolve) => launcher.child.once('exit', (code) => resolve({ code, stderr })))
    .then(async (result) => {
      await new Promise((resolve) => setTimeout(resolve, 100));
      return { code: result.code, stderr };
    });
  return launcher;
}

// The older launcher (`binary`) copied into its own writable folder, pointed at the store.
async function installOld(binary) {
  const sandbox = await makeSandbox();
  const install = join(sandbox.root, 'install');
  await mkdir(install);
  const program = join(install, 'Zuvo.exe');
  await copyFile(binary, program);
  const env = environment(sandbox, screen.display, bus, { ZUVO_SERVER: store.url });
  return { sandbox, install, program, env };
}

// The probe of a launcher reporting `version`, with the process number in launcher.pid.
async function waitForVersion(sandbox, version) {
  const line = await waitFor(`a window of version ${version}`, async () => (await readReport(sandbox.report))
    .find((entry) => entry.text.startsWith('probe {') && JSON.parse(entry.text.slice(6)).info.version === version));
  const pid = Number(await waitFor('launcher.pid of the new process', async () => {
    const text = await readFile(join(sandbox.dataDir, 'launcher.pid'), 'utf8').catch(() => '');
    return text && processAlive(Number(text)) ? text : null;
  }));
  return { line, pid };
}

test('the running launcher finds, stages and applies the update, and the new one takes over', async () => {
  const { sandbox, install, program, env } = await installOld(zuvoBinary());
  const spawned = Date.now();
  const old = startReplaceable({ ...env, ZUVO_TEST_UPDATE: '1' }, program);
  let newPid = 0;
  try {
    const update = await waitFor('the update event', async () => {
      const seen = (await readReport(sandbox.report)).find((entry) => entry.text.startsWith('update '));
      if (!seen && old.child.exitCode !== null) throw new Error(`the launcher ended (${old.child.exitCode}) first: ${(await old.ended).stderr}`);
      return seen;
    }).catch(async (error) => {
      const report = (await readReport(sandbox.report)).map((entry) => `${entry.ms} ${entry.text}`).join('\n');
      throw new Error(`${error.message}\nreport:\n${report}\nstderr: ${old.stderr()}`);
    });
    const found = JSON.parse(update.text.slice('update '.length));
    assert.deepEqual(found.event, { version: nextVersion, notes: 'เร็วขึ้น', manual: false });
    assert.deepEqual(found.info, found.event);

    const ended = await old.ended;  // the window closes after starting the new program
    assert.equal(ended.code, 0, ended.stderr);
    assert.match(ended.stderr, new RegExp(`updated 1\\.2\\.3 → ${nextVersion.replace(/\./g, '\\.')}`));

    const { line, pid } = await waitForVersion(sandbox, nextVersion);
    newPid = pid;
    assert.notEqual(pid, old.child.pid);
    const restarting = (await readReport(sandbox.report)).find((entry) => entry.text === 'restarting');
    const firstProbe = (await readReport(sandbox.report)).find((entry) => entry.text.startsWith('probe {'));
    console.log(`window start-up to its first Info: ${firstProbe.ms - spawned} ms`);
    console.log(`RestartToUpdate to the new window's first Info: ${line.ms - restarting.ms} ms`);
    // The new process cleaned up before its window opened.
    assert.equal(await exists(`${program}.old`), false);
    assert.equal(await exists(join(sandbox.dataDir, 'update-expect.txt')), false);
    assert.equal(await exists(join(sandbox.dataDir, 'update-skip.txt')), false);
    assert.equal(await exists(join(sandbox.dataDir, 'update')), false);
    const installed = await readFile(program);
    assert.ok(installed.includes(`ZUVOVER:${nextVersion}:END`));
    assert.ok(!installed.includes('ZUVOVER:1.2.3:END'));
    assert.equal((await stat(program)).mode & 0o111, 0o111);
  } finally {
    if (newPid && processAlive(newPid)) process.kill(newPid, 'SIGTERM');
    if (old.child.exitCode === null) old.child.kill('SIGKILL');
    await waitFor('the new launcher to end', async () => !newPid || !processAlive(newPid), 20_000);
    await sandbox.remove();
  }
});

test('an update staged by the last run is applied at the next start, before any window', async () => {
  const { sandbox, program, env } = await installOld(shippedBinary());
  let newPid = 0;
  try {
    const first = startZuvo(env, [], program);
    await findWindow(screen.display, first, 'Zuvo');
    await waitFor('the staged update', () => exists(join(sandbox.dataDir, 'update', 'ready.json')));
    const firstEnded = await first.stop();
    assert.doesNotMatch(firstEnded.stderr, /update check/);

    const second = startReplaceable(env, program);
    const ended = await second.ended;
    assert.equal(ended.code, 0, ended.stderr);
    assert.match(ended.stderr, /updated 1\.2\.3 → /);
    const { pid } = await waitForVersion(sandbox, nextVersion);
    newPid = pid;
    assert.equal(await exists(`${program}.old`), false);
    assert.equal(await exists(join(sandbox.dataDir, 'update-expect.txt')), false);
    // The second run ended without a window (a window runs until it is closed). Only the new
    // process reported: the shipped launcher ignores ZUVO_TEST_REPORT.
    const probes = (await readReport(sandbox.report)).filter((entry) => entry.text.startsWith('probe {'));
    assert.deepEqual(probes.map((entry) => JSON.parse(entry.text.slice(6)).info.version), [nextVersion]);
  } finally {
    if (newPid && processAlive(newPid)) process.kill(newPid, 'SIGTERM');
    await waitFor('the new launcher to end', async () => !newPid || !processAlive(newPid), 20_000);
    await sandbox.remove();
  }
});
