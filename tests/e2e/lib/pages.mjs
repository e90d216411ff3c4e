// Shared steps of the page tests: open the launcher's pages in Chromium at the window's
// size, reach the page modules, and keep screenshots where a person can look at them.

import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { storeBinary } from './store.mjs';

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const outputDir = join(repoRoot, 'test-output');

export const WINDOW = { width: 1180, height: 760 };

// A fresh browser context at the window's size, with the devshell page loaded. Page errors
// and the page's native calls ({method, args}, in order) are recorded for the test.
// `contextOptions` go to the browser context (`bypassCSP` lets pictures come from a store on
// a port the window's policy doesn't name).
export async function openLauncher(browser, devshell, { reducedMotion = 'reduce', initScript, contextOptions = {} } = {}) {
  const context = await browser.newContext({ viewport: WINDOW, reducedMotion, ...contextOptions });
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  const errors = [];
  const calls = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('request', (request) => {
    if (request.url().endsWith('/__zuvo/call')) calls.push(request.postDataJSON());
  });
  await page.goto(devshell.url);
  return { context, page, errors, calls };
}

// Calls an export of a page module inside the page (the same module instance the page runs).
export function pageCall(page, module, name, ...args) {
  return page.evaluate(
    async ([module, name, args]) => (await import(`/js/${module}.js`))[name](...args),
    [module, name, args],
  );
}

export function pageState(page) {
  return page.evaluate(async () => JSON.parse(JSON.stringify((await import('/js/app.js')).state)));
}

export async function screenshot(page, name) {
  await mkdir(outputDir, { recursive: true });
  const path = join(outputDir, name);
  await page.screenshot({ path });
  return path;
}

// Polls fn until it returns a truthy value.
export async function until(fn, { timeout = 30_000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// zuvo-store on a fixed loopback port with a fresh data folder, so that a test can start
// it on the address a launcher has already failed to reach (otherwise use startStore).
export async function spawnStore({ port, demo = false, admins = [], autoApprove = false, settings = {} } = {}) {
  port ??= await freePort();
  const dataDir = await mkdtemp(join(tmpdir(), 'zuvo-store-pages-'));
  const args = ['--listen', `127.0.0.1:${port}`, '--data', dataDir];
  if (demo) args.push('--demo');
  if (autoApprove) args.push('--auto-approve');
  for (const email of admins) args.push('--admin', email);
  for (const [key, value] of Object.entries(settings)) args.push('--set', `${key}=${value}`);
  const child = spawn(storeBinary(), args, {
    stdio: ['ignore', 'ignore', process.env.ZUVO_STORE_LOG ? 'inherit' : 'ignore'],
  });
  const url = `http://127.0.0.1:${port}`;
  await until(async () => {
    if (child.exitCode !== null) throw new Error(`zuvo-store ended with ${child.exitCode}`);
    try {
      return (await fetch(url + '/api/config')).ok;
    } catch {
      return false;
    }
  }, { what: 'zuvo-store to answer' });
  return {
    url,
    dataDir,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => child.once('exit', resolve));
      }
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}
