// Starts zuvo-devshell for end-to-end tests and launches Debian's Chromium.
//
//   const shell = await startDevshell({ server: store.url });
//   await page.goto(shell.url);            // sets the secret cookie, lands on "/"
//   await shell.queueDialogs(['/tmp/slip.png', null]);
//   await shell.stop();
//   const again = await startDevshell({ server: store.url, configDir: shell.configDir });
//
// The launcher's per-user folders all live in `configDir`: XDG_CONFIG_HOME is the folder
// itself, HOME and XDG_DATA_HOME are its ".home" and ".data" (so the per-user key file that
// protects the token stays beside the launcher data and a restart can read it). Without
// `configDir` a fresh temporary one is made; it outlives stop() so a restart can pass it
// back, and is removed when the test process exits. A configDir the caller gives is never
// removed.

import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { mkdir, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { chromium } from 'playwright-core';

const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 10_000;

export function devshellBinary() {
  const build = process.env.ZUVO_BUILD;
  if (!build) throw new Error('ZUVO_BUILD must name the build folder holding zuvo-devshell');
  return join(build, 'zuvo-devshell');
}

// Resolves with the first line of the child's standard output.
function firstLine(child) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => {
      fail(new Error(`zuvo-devshell printed no address within ${START_TIMEOUT_MS} ms`));
    }, START_TIMEOUT_MS);
    function fail(error) {
      clearTimeout(timer);
      lines.close();
      reject(error);
    }
    lines.once('line', (line) => {
      clearTimeout(timer);
      lines.close();
      resolve(line);
    });
    child.once('error', fail);
    child.once('exit', (code, signal) => {
      fail(new Error(`zuvo-devshell ended before printing its address (${signal ?? code})`));
    });
  });
}

function waitForExit(child, timeoutMs) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), timeoutMs);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

const madeConfigDirs = new Set();
process.once('exit', () => {
  for (const dir of madeConfigDirs) rmSync(dir, { recursive: true, force: true });
});

export async function startDevshell({ server, configDir } = {}) {
  if (!configDir) {
    configDir = await mkdtemp(join(tmpdir(), 'zuvo-config-'));
    madeConfigDirs.add(configDir);
  }
  const env = {
    ...process.env,
    HOME: join(configDir, '.home'),
    XDG_CONFIG_HOME: configDir,
    XDG_DATA_HOME: join(configDir, '.data'),
  };
  delete env.DBUS_SESSION_BUS_ADDRESS; // keep the token key out of any real keyring
  await mkdir(env.HOME, { recursive: true });
  await mkdir(env.XDG_DATA_HOME, { recursive: true });
  if (server) env.ZUVO_SERVER = server;
  else delete env.ZUVO_SERVER;

  const child = spawn(devshellBinary(), ['--port', '0'], {
    env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));

  let url;
  try {
    url = (await firstLine(child)).trim();
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  // Keep draining standard output so the child never blocks on a full pipe.
  child.stdout.resume();

  const address = new URL(url);
  const secret = address.searchParams.get('s');
  const origin = address.origin;

  async function control(path, init = {}) {
    const response = await fetch(origin + path, {
      ...init,
      headers: { 'X-Zuvo-Secret': secret, 'Content-Type': 'application/json', ...init.headers },
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${path}: ${response.status} ${text}`);
    return JSON.parse(text);
  }

  let stopped = false;
  return {
    url,
    origin,
    secret,
    configDir,
    process: child,
    exited,
    // answers: paths, or null where the person cancels.
    queueDialogs: (answers) =>
      control('/test/dialogs', { method: 'POST', body: JSON.stringify({ answers }) }),
    opened: async () => (await control('/test/opened')).urls,
    raises: async () => (await control('/test/raises')).count,
    // Whether the window counts as in front; the desktop notices and taskbar progress sent;
    // a click on one notice.
    setFront: (front) => control('/test/front', { method: 'POST', body: JSON.stringify({ front }) }),
    notices: () => control('/test/notices'),
    clickNotice: (index) => control('/test/click', { method: 'POST', body: JSON.stringify({ index }) }),
    // Sends one event to every open page; resolves with how many pages it reached.
    emit: async (name, value) =>
      (await control('/test/emit', { method: 'POST', body: JSON.stringify({ name, value }) }))
        .reached,
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        if (!(await waitForExit(child, STOP_TIMEOUT_MS))) {
          child.kill('SIGKILL');
          await waitForExit(child, STOP_TIMEOUT_MS);
        }
      }
    },
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
