// Starts a real zuvo-store for a test: port chosen by the server, a fresh data folder.
//   const store = await startStore({ demo: true, admins: ['owner@zuvo.test'] });
//   ... fetch(`${store.url}/api/config`) ...
//   await store.stop();
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

export function storeBinary() {
  const build = process.env.ZUVO_BUILD;
  if (!build) throw new Error('ZUVO_BUILD must name the build folder that holds zuvo-store');
  return path.join(build, 'zuvo-store');
}

/**
 * @param {{demo?: boolean, admins?: string[], autoApprove?: boolean,
 *          settings?: Record<string, string|boolean>, dataDir?: string}} options
 *   `dataDir` reuses a folder (for restart tests); it is then not removed by stop().
 * @returns {Promise<{url: string, dataDir: string, pid: number, log: () => string,
 *                    stop: () => Promise<void>, admins: string[], adminPassword: string}>}
 */
export async function startStore(options = {}) {
  const { demo = false, admins = [], autoApprove = false, settings = {} } = options;
  const ownFolder = !options.dataDir;
  const dataDir = options.dataDir ?? (await mkdtemp(path.join(tmpdir(), 'zuvo-store-')));
  const args = ['--listen', '127.0.0.1:0', '--data', dataDir];
  for (const email of admins) args.push('--admin', email);
  if (demo) args.push('--demo');
  if (autoApprove) args.push('--auto-approve');
  for (const [key, value] of Object.entries(settings)) {
    const text = typeof value === 'boolean' ? (value ? 'on' : 'off') : String(value);
    args.push('--set', `${key}=${text}`);
  }

  const child = spawn(storeBinary(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    if (stderr.length > 1_000_000) stderr = stderr.slice(-500_000);
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`zuvo-store did not start within 60 s\n${stderr}`));
    }, 60_000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = stdout.match(/listening on (http:\/\/[^\s]+)/);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`zuvo-store ended (${code ?? signal}) before listening\n${stderr}`));
    });
  });

  let stopped = false;
  async function stop() {
    if (stopped) return;
    stopped = true;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    }
    if (ownFolder) await rm(dataDir, { recursive: true, force: true });
  }

  // An owner's account signs in with its password, so each admin is registered with one.
  const adminList = admins.map((email) => email.toLowerCase());
  for (const email of adminList) {
    const registered = await fetch(`${url}/api/register`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, name: email.split('@')[0], password: ADMIN_PASSWORD }),
    });
    if (registered.status !== 200 && registered.status !== 409) {
      await stop();
      throw new Error(`register admin ${email}: ${registered.status}`);
    }
  }

  return { url, dataDir, pid: child.pid, log: () => stderr, stop, admins: adminList, adminPassword: ADMIN_PASSWORD };
}

// The password every test store gives its admin accounts.
export const ADMIN_PASSWORD = 'owner test password';
