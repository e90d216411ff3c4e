// Starts a real zuvo-store for a test: port chosen by the server, a fresh data folder.
//   const store = await startStore({ demo: true, admins: ['owner@zuvo.test'] });
//   ... fetch(`${store.url}/api/config`) ...
//   await store.stop();
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

// With ZUVO_TEST_POSTGRES (the postgresql:// address of a throwaway server; see
// tests/postgres/cluster.sh) every data folder gets a fresh PostgreSQL database of its own,
// kept for the folder's restarts; without it the store keeps SQLite in the folder.
const databases = new Map();

// `--database ADDRESS` for the folder, made when new; empty for SQLite. `fresh` is whether
// the database was made now.
export function databaseArgs(dataDir) {
  const known = databases.get(dataDir);
  if (known) {
    const fresh = !known.used;
    known.used = true;
    return { args: ['--database', known.address], fresh };
  }
  const server = process.env.ZUVO_TEST_POSTGRES;
  if (!server) return { args: [], fresh: !existsSync(path.join(dataDir, 'store.db')) };
  const name = `zuvo_${path.basename(dataDir).replace(/[^a-z0-9]/gi, '_').toLowerCase()}`;
  const url = new URL(server);
  execFileSync('/usr/lib/postgresql/15/bin/createdb',
    ['-h', url.hostname, '-p', url.port, '-U', decodeURIComponent(url.username), name]);
  url.pathname = `/${name}`;
  databases.set(dataDir, { address: url.toString(), used: true });
  return { args: ['--database', url.toString()], fresh: true };
}

// Names the database of a data folder (an empty one, made elsewhere) for the stores started
// on the folder from now on.
export function useDatabase(dataDir, address) {
  databases.set(dataDir, { address, used: false });
}

export function storeBinary() {
  const build = process.env.ZUVO_BUILD;
  if (!build) throw new Error('ZUVO_BUILD must name the build folder that holds zuvo-store');
  return path.join(build, 'zuvo-store');
}

// Whether this machine lets a test give a process a mount of its own (a user namespace).
export function canMountPrivately() {
  try {
    execFileSync('unshare', ['-Urm', 'true'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/**
 * @param {{demo?: boolean, admins?: string[], autoApprove?: boolean,
 *          settings?: Record<string, string|boolean>, dataDir?: string,
 *          args?: string[], smallDisks?: Record<string, string>}} options
 *   `dataDir` reuses a folder (for restart tests); it is then not removed by stop().
 *   `args` are more command-line arguments. `smallDisks` gives folders of the data folder
 *   a small disk of their own, seen by the store only ({builds: '1m'}; see canMountPrivately).
 * @returns {Promise<{url: string, dataDir: string, pid: number, log: () => string,
 *                    stop: () => Promise<void>, admins: string[], adminPassword: string}>}
 */
export async function startStore(options = {}) {
  const { demo = false, admins = [], autoApprove = false, settings = {} } = options;
  const ownFolder = !options.dataDir;
  const dataDir = options.dataDir ?? (await mkdtemp(path.join(tmpdir(), 'zuvo-store-')));
  const database = databaseArgs(dataDir);
  const args = ['--listen', '127.0.0.1:0', '--data', dataDir, ...database.args];
  for (const email of admins) args.push('--admin', email);
  if (demo) args.push('--demo');
  if (autoApprove) args.push('--auto-approve');
  for (const [key, value] of Object.entries(settings)) {
    const text = typeof value === 'boolean' ? (value ? 'on' : 'off') : String(value);
    args.push('--set', `${key}=${text}`);
  }

  // An owner's account signs in with its password, which only the server's own command sets;
  // a reused folder keeps the passwords (and sessions) it has.
  if (database.fresh) {
    for (const email of admins) await setOwnerPassword(dataDir, email, ADMIN_PASSWORD);
  }

  args.push(...(options.args ?? []));
  let command = [storeBinary(), ...args];
  const disks = Object.entries(options.smallDisks ?? {});
  if (disks.length > 0) {
    const script = disks
      .map(([folder, size]) => `mkdir -p "$0/${folder}" && mount -t tmpfs -o size=${size} tmpfs "$0/${folder}"`)
      .join(' && ');
    command = ['unshare', '-Urm', 'sh', '-c', `${script} && exec "$@"`, dataDir, ...command];
  }
  const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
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

  const adminList = admins.map((email) => email.toLowerCase());
  return { url, dataDir, pid: child.pid, log: () => stderr, stop, admins: adminList, adminPassword: ADMIN_PASSWORD };
}

// The password every test store gives its admin accounts.
export const ADMIN_PASSWORD = 'owner test password';

// `zuvo-store owner-password`: gives an owner's account its password (made when missing).
export function setOwnerPassword(dataDir, email, password) {
  return new Promise((resolve, reject) => {
    const child = execFile(
      storeBinary(),
      ['owner-password', '--data', dataDir, ...databaseArgs(dataDir).args, '--admin', email,
        '--name', email.split('@')[0]],
      (error, stdout, stderr) => (error ? reject(new Error(`owner-password ${email}: ${stderr}`)) : resolve()),
    );
    child.stdin.end(password + '\n');
  });
}
