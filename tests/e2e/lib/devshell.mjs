// Starts zuvo-devshell for end-to-end tests and launches Debian's Chromium.
//
//   const shell = await startDevshell({ server: store.url });
//   await page.goto(shell.url);            // sets the secret cookie, lands on "/"
//   await shell.queueDialogs(['/tmp/slip.png', null]);
//   await shell.stop();
//
// Each start gets fresh temporary HOME, XDG_CONFIG_HOME and XDG_DATA_HOME folders (so
// the per-user key file and desktop entry stay inside the test's sandbox); pass
// `configDir` back to start again on the same launcher data.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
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

export async function startDevshell({ server, configDir } = {}) {
  const made = [];
  const sandbox = await mkdtemp(join(tmpdir(), 'zuvo-devshell-'));
  made.push(sandbox);
  if (!configDir) {
    configDir = await mkdtemp(join(tmpdir(), 'zuvo-config-'));
    made.push(configDir);
  }
  const env = {
    ...process.env,
    HOME: join(sandbox, 'home'),
    XDG_CONFIG_HOME: configDir,
    XDG_DATA_HOME: join(sandbox, 'data'),
  };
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
    await Promise.all(made.map((dir) => rm(dir, { recursive: true, force: true })));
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
      await Promise.all(made.map((dir) => rm(dir, { recursive: true, force: true })));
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
