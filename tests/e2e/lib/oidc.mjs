// A real OpenID provider for the tests (the `oidc-provider` package with its development
// login and consent screens), on loopback, and a zuvo-store that signs people in through it.
//
//   const provider = await startProvider({ redirectUri });
//   provider.rotateKeys('ES256');   // a new signing key; the old one is no longer published
//   await provider.stop();
//
// Login names map to accounts: "name" signs in as name@example.test with a verified address;
// ACCOUNTS below holds the ones that differ.

import { spawn } from 'node:child_process';
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { writeFile, mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

import Provider from 'oidc-provider';

import { freePort } from './pages.mjs';
import { ADMIN_PASSWORD, setOwnerPassword, storeBinary } from './store.mjs';

export const CLIENT_ID = 'zuvo-store-test';

const ACCOUNTS = {
  nok: { email: 'Nok@Example.test', name: 'นกน้อย ใจดี' },
  unverified: { email: 'unverified@example.test', email_verified: false },
};

function signingKey(algorithm, kid) {
  const pair =
    algorithm === 'ES256'
      ? generateKeyPairSync('ec', { namedCurve: 'P-256' })
      : generateKeyPairSync('rsa', { modulusLength: 2048 });
  return { ...pair.privateKey.export({ format: 'jwk' }), kid, alg: algorithm, use: 'sig' };
}

async function findAccount(_ctx, id) {
  const account = ACCOUNTS[id] ?? {};
  return {
    accountId: id,
    async claims() {
      return {
        sub: `subject-${id}`,
        email: account.email ?? `${id}@example.test`,
        email_verified: account.email_verified ?? true,
        name: account.name ?? id,
      };
    },
  };
}

export async function startProvider({ redirectUri, clientSecret }) {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const issuer = `http://127.0.0.1:${server.address().port}`;
  let generation = 0;

  // A provider instance per signing key, served on the same address: to the store this is
  // one provider that rotated its key.
  function serveWith(algorithm) {
    generation += 1;
    const provider = new Provider(issuer, {
      clients: [
        {
          client_id: CLIENT_ID,
          client_secret: clientSecret,
          redirect_uris: [redirectUri],
          grant_types: ['authorization_code'],
          response_types: ['code'],
          id_token_signed_response_alg: algorithm,
        },
      ],
      jwks: { keys: [signingKey(algorithm, `key-${generation}`)] },
      findAccount,
      claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
      conformIdTokenClaims: false, // the ID token carries the e-mail claims itself
      cookies: { keys: [randomBytes(16).toString('hex')] },
      pkce: { required: () => true },
      features: { devInteractions: { enabled: true } },
    });
    provider.on('server_error', (_ctx, error) => console.error('provider:', error));
    server.removeAllListeners('request');
    server.on('request', provider.callback());
  }
  serveWith('RS256');

  return {
    issuer,
    keyId: () => `key-${generation}`,
    rotateKeys: (algorithm = 'RS256') => serveWith(algorithm),
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// zuvo-store on a known port (its public address must be known before it starts) with the
// provider configured; `admins` are owner addresses, `passwordOwners` those the operator
// gives a password with the owner-password command.
export async function startProviderStore({ admins = [], passwordOwners = [], settings = {} } = {}) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const dataDir = await mkdtemp(path.join(tmpdir(), 'zuvo-store-oidc-'));
  const clientSecret = randomBytes(24).toString('base64url');
  const provider = await startProvider({ redirectUri: `${url}/auth/callback`, clientSecret });
  const secretFile = path.join(dataDir, 'client-secret.txt');
  await writeFile(secretFile, clientSecret + '\n', { mode: 0o600 });
  for (const email of passwordOwners) await setOwnerPassword(dataDir, email, ADMIN_PASSWORD);

  const args = ['--listen', `127.0.0.1:${port}`, '--data', dataDir,
    '--oidc-issuer', provider.issuer, '--oidc-client-id', CLIENT_ID,
    '--oidc-secret-file', secretFile, '--public-url', url];
  for (const email of [...admins, ...passwordOwners]) args.push('--admin', email);
  for (const [key, value] of Object.entries(settings)) args.push('--set', `${key}=${value}`);
  const child = spawn(storeBinary(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error(`zuvo-store did not start\n${log}`)), 60_000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (stdout.includes('listening on')) {
        clearTimeout(timer);
        resolve();
      }
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`zuvo-store ended (${code}) before listening\n${log}`));
    });
  });

  return {
    url,
    dataDir,
    provider,
    clientSecret,
    log: () => log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
      await provider.stop();
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

// Completes the provider's development login and consent in a fresh browser context, the
// way a person would, from the authorization address that the launcher opened. With
// `refuse` the person cancels at the consent screen instead. Resolves with the page the
// store showed at the end, and the callback address the browser was sent to.
export async function signInAtProvider(browser, authorizationURL, { login, refuse = false }) {
  const context = await browser.newContext();
  // Only this machine is reached (the development screens link a web font).
  await context.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname), (route) => route.abort());
  try {
    const page = await context.newPage();
    let callbackURL = null;
    page.on('request', (request) => {
      if (request.isNavigationRequest() && request.url().includes('/auth/callback')) callbackURL = request.url();
    });
    await page.goto(authorizationURL);
    await page.fill('input[name=login]', login);
    await page.fill('input[name=password]', 'any password');
    await page.click('button[type=submit]');
    await page.locator('button[type=submit]', { hasText: 'Continue' }).waitFor();
    const leave = refuse
      ? page.click('a:has-text("Cancel")')
      : page.click('button[type=submit]');
    // A failure stays on the store's callback page; a success goes on to the launcher.
    await Promise.all([page.waitForURL(/\/auth\/callback|\/signed-in\?/), leave]);
    await page.locator('h1').waitFor();
    return {
      heading: await page.locator('h1').textContent(),
      // The faces the page drew its text with (the launcher's own font travels in the page).
      fonts: await page.evaluate(async () => {
        await document.fonts.ready;
        return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`);
      }),
      text: await page.locator('p').last().textContent(),
      callbackURL,
      landedOn: page.url(),
    };
  } finally {
    await context.close();
  }
}
