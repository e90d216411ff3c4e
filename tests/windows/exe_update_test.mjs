// The launcher's self-update on Windows, end to end under Wine, against a real zuvo-store:
// releases published with `Zuvo.exe publish` and signed with this build's release key; the
// update found, downloaded and staged by the launcher's own periodic check; put in place by
// RestartToUpdate as the update pill calls it, or by the next start of Zuvo.exe; the new
// program waiting for the old one to end (after RestartToUpdate) or reporting its start to
// the old one, which waits for that (at the next start), then cleaning up.
// The web view cannot run under Wine, so the launcher whose window would make these calls is
// launcher_stand_in.exe: the same App, start-up and bound methods, with a stand-in shell.
//   node exe_update_test.mjs <Zuvo.exe> <Zuvo-next.exe> <Zuvo-mislabelled.exe>
//        <launcher_stand_in.exe> <version> <dev key file> <zuvo-store>
// (WINEPREFIX as scripts/windows-test.sh sets it; ZUVO_STORE_PROGRAM overrides <zuvo-store>.)
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { copyFile, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startStore } from '../e2e/lib/store.mjs';
import { api, signIn } from '../e2e/lib/store-client.mjs';
import { requireStoreAndKey, windowsPath } from './wine.mjs';

const [exe, nextExe, mislabelledExe, standIn, version, devKeyFile, storeArgument] = process.argv.slice(2);
const nextVersion = `${version}.1`;
const mislabelledVersion = `${version}.2`;
const storeProgram = process.env.ZUVO_STORE_PROGRAM || storeArgument;
requireStoreAndKey(storeProgram, devKeyFile);

const run = promisify(execFile);
let storeUrl = '';
// A Windows program under Wine: {code, stdout, stderr}, never thrown. The message box of a
// missing web view is not shown (it would wait for a click).
const wine = (args, env = {}) => new Promise((resolve) => {
  execFile('wine', args, {
    env: { ...process.env, ZUVO_SERVER: storeUrl, ZUVO_NO_MESSAGE_BOX: '1', ...env },
    timeout: 120_000, encoding: 'utf8',
  }, (error, stdout, stderr) => resolve({
    code: error ? (error.code ?? error.signal) : 0, stdout: stdout.replace(/\r/g, ''), stderr: stderr.replace(/\r/g, ''),
  }));
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(what, probe, longest = 60_000) {
  const deadline = Date.now() + longest;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

const work = await mkdtemp(path.join(tmpdir(), 'zuvo-exe-update-'));
let store;
const cleanUp = () => {
  if (store) {
    try { process.kill(store.pid, 'SIGKILL'); } catch {}
    rmSync(store.dataDir, { recursive: true, force: true });
  }
  rmSync(work, { recursive: true, force: true });
};
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => { cleanUp(); process.exit(1); });
process.on('exit', cleanUp);

// The launcher's data folder, %AppData%\Zuvo of the test prefix; its update files are
// cleared first and its state file put back after.
const appdata = (await wine(['cmd', '/c', 'echo %AppData%'])).stdout.trim();
const dataDir = (await run('winepath', ['-u', `${appdata}\\Zuvo`], { encoding: 'utf8' })).stdout.trim();
const inData = (name) => path.join(dataDir, name);
const stateFile = inData('launcher.json');
const earlierState = existsSync(stateFile) ? await readFile(stateFile) : null;
const clearUpdateFiles = () => Promise.all(['update', 'update-expect.txt', 'update-skip.txt', 'launcher.pid']
  .map((name) => rm(inData(name), { recursive: true, force: true })));

// A folder holding `program` as Zuvo.exe, the way a player keeps the launcher: under a
// Thai name with a space, as a player's own Downloads folder is on Thai Windows.
async function install(name, program) {
  const folder = path.join(work, `ดาวน์โหลด ของสมชาย ${name}`);
  await mkdir(folder);
  await copyFile(program, path.join(folder, 'Zuvo.exe'));
  return path.join(folder, 'Zuvo.exe');
}

async function publish(program, notes) {
  const copy = path.join(work, 'publish', 'Zuvo.exe');
  await mkdir(path.dirname(copy), { recursive: true });
  await copyFile(program, copy);
  const published = await wine([exe, 'publish', await windowsPath(copy), notes],
    { ZUVO_RELEASE_KEY: await windowsPath(devKeyFile) });
  assert.equal(published.code, 0, published.stderr);
}

// The stand-in's launcher (not installed anywhere special) finds and stages the update on
// offer through the window's start-up, and reports the "update" event.
async function stage(expectedVersion, notes) {
  const staged = await wine([standIn, '--stage']);
  assert.equal(staged.code, 0, staged.stdout + staged.stderr);
  const event = staged.stdout.split('\n').find((line) => line.startsWith('event update '));
  assert.deepEqual(JSON.parse(event.slice('event update '.length)),
    { version: expectedVersion, notes, manual: false });
  assert.ok(existsSync(inData('update/ready.json')) && existsSync(inData('update/Zuvo-win.zip')));
}

const pidFile = async () => (await readFile(inData('launcher.pid'), 'utf8').catch(() => '')).trim();

// The program that an update started: it writes its number into launcher.pid once it has
// finished the update's start-up steps; then (no web view under Wine) it ends.
async function newProcessDone(earlierPid) {
  const pid = await waitFor('the new program in launcher.pid', async () => {
    const text = await pidFile();
    return text && text !== earlierPid ? text : null;
  });
  const waited = await wine([standIn, '--wait-for', pid]);
  assert.equal(waited.code, 0, `the new program ${pid} still runs`);
  return pid;
}

async function assertFinished(program, expectedBytes) {
  assert.ok((await readFile(program)).equals(expectedBytes), 'the new program is not in place');
  assert.equal(existsSync(`${program}.old`), false, 'Zuvo.exe.old is still there');
  assert.equal(existsSync(inData('update-expect.txt')), false, 'update-expect.txt is still there');
  assert.equal(existsSync(inData('update')), false, 'the staged update is still there');
  const left = (await readdir(path.dirname(program))).filter((name) => name !== 'Zuvo.exe');
  assert.deepEqual(left, [], 'the install folder holds more than Zuvo.exe');
}

const started = Date.now();
const seconds = () => `${((Date.now() - started) / 1000).toFixed(1)} s:`;
try {
  store = await startStore({ admins: ['owner@zuvo.test'] });
  storeUrl = store.url;
  const { token } = await signIn(store, 'owner@zuvo.test');
  await mkdir(dataDir, { recursive: true });
  await clearUpdateFiles();
  await writeFile(stateFile, JSON.stringify({ token, installed: {} }));
  const nextBytes = await readFile(nextExe);
  await publish(nextExe, 'เร็วขึ้น');
  assert.equal((await api(store, '/update/latest.json')).body.win.version, nextVersion);

  // 1. A staged archive changed on disk: the start finds it, removes it and keeps its program.
  {
    const program = await install('tampered', exe);
    await stage(nextVersion, 'เร็วขึ้น');
    const zip = inData('update/Zuvo-win.zip');
    const bytes = await readFile(zip);
    bytes[bytes.length >> 1] ^= 0x01;
    await writeFile(zip, bytes);
    const start = await wine([program]);
    assert.equal(start.code, 1, start.stderr);  // on to the window, which has no web view here
    assert.match(start.stderr, /update at start: ไฟล์อัปเดตในเครื่องถูกแก้ไข/);
    assert.match(start.stderr, /webview2 runtime missing/);
    assert.ok((await readFile(program)).equals(await readFile(exe)), 'the old program was replaced');
    assert.equal(existsSync(`${program}.old`), false);
    assert.equal(existsSync(inData('update')), false);
    assert.equal(existsSync(inData('update-expect.txt')), false);
    console.log(`${seconds()} tampered staged archive: refused at start, Zuvo.exe kept`);
  }

  // 2. RestartToUpdate, as the update pill calls it, in the launcher that staged the update.
  // The old process stays 2 s after its window closes: Wine, like Windows, refuses to delete a
  // running program, so Zuvo.exe.old is gone only if the new program waited for it.
  {
    const program = await install('restart', standIn);
    const old = await wine([program, '--restart', '2000']);
    assert.equal(old.code, 0, old.stdout + old.stderr);
    const lines = old.stdout.split('\n');
    const oldPid = lines.find((line) => line.startsWith('process ')).slice('process '.length);
    const info = lines.find((line) => line.startsWith('info ok '));
    assert.deepEqual(JSON.parse(info.slice('info ok '.length)), { version: nextVersion, notes: 'เร็วขึ้น', manual: false });
    assert.ok(lines.includes('restart ok null') && lines.includes('quit'), old.stdout);
    assert.ok(lines.includes('old program moved aside'), old.stdout);
    assert.match(old.stderr, new RegExp(`updated ${version.replace(/\./g, '\\.')} → ${nextVersion.replace(/\./g, '\\.')}`));
    await newProcessDone(oldPid);
    await assertFinished(program, nextBytes);
    assert.equal(existsSync(inData('update-skip.txt')), false, 'the promised version was skipped');
    console.log(`${seconds()} RestartToUpdate: Zuvo.exe replaced, the new program waited, checked and cleaned up`);
  }

  // 3. At the next start of Zuvo.exe, with a release whose program carries another version
  // than the one promised: applied once, then skipped by every later check.
  {
    await publish(mislabelledExe, 'ป้ายผิด');
    const program = await install('start', exe);
    await stage(mislabelledVersion, 'ป้ายผิด');
    const stagedBy = await pidFile();
    const start = await wine([program]);
    assert.equal(start.code, 0, start.stderr);  // ends without a window once the new one runs
    assert.match(start.stderr, new RegExp(`updated ${version.replace(/\./g, '\\.')} → ${mislabelledVersion.replace(/\./g, '\\.')}`));
    // Under Wine the new program writes to the same standard error as the old one.
    assert.match(start.stderr, new RegExp(`update promised ${mislabelledVersion.replace(/\./g, '\\.')} but this is ${nextVersion.replace(/\./g, '\\.')}; skipping that release`));
    await newProcessDone(stagedBy);
    await assertFinished(program, await readFile(mislabelledExe));
    assert.equal((await readFile(inData('update-skip.txt'), 'utf8')).trim(), mislabelledVersion);
    const check = await wine([standIn, '--check']);
    assert.ok(check.stdout.split('\n').includes('check ok null'), check.stdout + check.stderr);
    assert.equal(existsSync(inData('update')), false);
    console.log(`${seconds()} another version than promised: applied once, then skipped`);
  }
  console.log(`Windows self-update under Wine: ${((Date.now() - started) / 1000).toFixed(1)} s`);
} finally {
  await clearUpdateFiles().catch(() => {});
  if (earlierState) await writeFile(stateFile, earlierState);
  else await rm(stateFile, { force: true });
  await store?.stop();
  store = null;
  await rm(work, { recursive: true, force: true });
}
