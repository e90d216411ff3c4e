// Helpers for the desktop tests: a private Xvfb display, a fresh per-user sandbox, the
// real window program and the window's test report (ZUVO_TEST_REPORT). The report is
// compiled only into the test variant of the window program (zuvo-test-window, and the
// update test's zuvo-next); the shipped zuvo has none.

import { execFile, spawn } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const WAIT_MS = 90_000;  // generous: two cores, WebKit starting beside other tests

// The window program with its test report: what the tests start unless they say otherwise.
export function zuvoBinary() {
  const binary = process.env.ZUVO_TEST_WINDOW_BIN;
  if (!binary) throw new Error('ZUVO_TEST_WINDOW_BIN must name the zuvo-test-window executable');
  return binary;
}

// The launcher as shipped.
export function shippedBinary() {
  const binary = process.env.ZUVO_BIN;
  if (!binary) throw new Error('ZUVO_BIN must name the zuvo executable');
  return binary;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it returns something truthy; fails with `what` after `timeoutMs`.
export async function waitFor(what, check, timeoutMs = WAIT_MS, intervalMs = 200) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

const displayLogs = new Map();

// An Xvfb on a display number it picks itself.
export async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let serverErrors = '';
  server.stderr.on('data', (chunk) => { serverErrors += chunk; });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  displayLogs.set(`:${number}`, () => serverErrors);
  return {
    display: `:${number}`,
    async stop() {
      server.kill('SIGTERM');
      await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.on('exit', resolve)));
    },
  };
}

// A private session bus, as every desktop has. Without one, the web view's start asks
// X11 to autolaunch a bus daemon, which is slow and outlives the launcher.
export async function startSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  return {
    address,
    async stop() {
      daemon.kill('SIGTERM');
      await new Promise((resolve) => (daemon.exitCode !== null ? resolve() : daemon.on('exit', resolve)));
    },
  };
}

// Fresh HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR (mode 0700).
export async function makeSandbox() {
  const root = await mkdtemp(join(tmpdir(), 'zuvo-desktop-'));
  const sandbox = {
    root,
    home: join(root, 'home'),
    config: join(root, 'config'),
    data: join(root, 'data'),
    runtime: join(root, 'runtime'),
    report: join(root, 'report.txt'),
  };
  for (const folder of [sandbox.home, sandbox.config, sandbox.data, sandbox.runtime]) {
    await mkdir(folder, { recursive: true });
  }
  await chmod(sandbox.runtime, 0o700);
  sandbox.dataDir = join(sandbox.config, 'Zuvo');
  // The web view's helper processes may still be writing as they end: retry a moment.
  sandbox.remove = () => rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  return sandbox;
}

// The environment of one start. The store address points at a closed port so the pages
// never reach a store server that another test may be running.
export function environment(sandbox, display, bus, extra = {}) {
  return {
    PATH: process.env.PATH,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    HOME: sandbox.home,
    XDG_CONFIG_HOME: sandbox.config,
    XDG_DATA_HOME: sandbox.data,
    XDG_RUNTIME_DIR: sandbox.runtime,
    ZUVO_SERVER: 'http://127.0.0.1:9',
    ZUVO_TEST_REPORT: sandbox.report,
    NO_AT_BRIDGE: '1',
    ...extra,
  };
}

// Starts the window program (or another at `binary`); `exited` settles with {code, signal, stderr} when it ends.
export function startZuvo(env, args = [], binary = zuvoBinary()) {
  const child = spawn(binary, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      // Let the last of standard error arrive.
      child.stderr.on('end', () => resolve({ code, signal, stderr }));
      if (child.stderr.readableEnded) resolve({ code, signal, stderr });
    });
  });
  return {
    child,
    exited,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 20_000);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

// Runs zuvo to its end; fails when it takes longer than `timeoutMs`.
export async function runZuvo(env, args = [], timeoutMs = WAIT_MS) {
  const started = startZuvo(env, args);
  const timer = setTimeout(() => started.child.kill('SIGKILL'), timeoutMs);
  const result = await started.exited;
  clearTimeout(timer);
  return result;
}

// The report's lines as {ms, text}.
export async function readReport(path) {
  let text;
  try {
    text = await readFile(path, 'utf8');
  } catch {
    return [];
  }
  return text.split('\n').filter(Boolean).map((line) => {
    const space = line.indexOf(' ');
    return { ms: Number(line.slice(0, space)), text: line.slice(space + 1) };
  });
}

// The runtime round trip the window reports once the start page has loaded.
export async function waitForProbe(path) {
  const line = await waitFor('the window probe', async () =>
    (await readReport(path)).find((entry) => entry.text.startsWith('probe')));
  if (!line.text.startsWith('probe {')) throw new Error(line.text);
  return JSON.parse(line.text.slice('probe '.length));
}

export async function x(command, args, env) {
  const { stdout } = await run(command, args, { env: { PATH: process.env.PATH, ...env } });
  return stdout;
}

// The visible top-level window of that process with that exact title.
// The window of a launcher started by startZuvo. Fails at once, with what the launcher
// wrote, when it ends before showing one, and says what it wrote on a time-out too.
export async function findWindow(display, launcher, title) {
  const env = { PATH: process.env.PATH, DISPLAY: display };
  let ended = null;
  launcher.exited.then((result) => { ended = result; });
  try {
    return await waitFor(`a window titled ${title}`, async () => {
      if (ended) {
        throw new Error(`the launcher ended (${ended.code ?? ended.signal}) before its window showed: ${ended.stderr}\nXvfb: ${displayLogs.get(display)?.()}`);
      }
      try {
        const ids = await x('xdotool', ['search', '--onlyvisible', '--pid', String(launcher.child.pid), '--name', `^${title}$`], env);
        return ids.trim().split('\n').filter(Boolean)[0];
      } catch {
        return undefined;  // xdotool exits 1 while nothing matches
      }
    });
  } catch (error) {
    if (ended) throw error;
    const windows = await x('xwininfo', ['-root', '-tree'], env).catch((failure) => String(failure));
    throw new Error(`${error.message}; the launcher still runs and wrote: ${launcher.stderr()}\nwindows:\n${windows}`);
  }
}

export async function geometry(display, id) {
  const out = await x('xwininfo', ['-id', id], { PATH: process.env.PATH, DISPLAY: display });
  const number = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
  };
}

// Top-level windows from the top of the stack down, as X ids in numbers.
export async function stacking(display) {
  const out = await x('xwininfo', ['-root', '-children'], { PATH: process.env.PATH, DISPLAY: display });
  return [...out.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((match) => Number(match[1]));
}
