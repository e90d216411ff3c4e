// Small HTTP helpers for tests that talk to zuvo-store directly.
import { randomBytes } from 'node:crypto';

// Calls the store; gives {status, headers, body} with body parsed as JSON when it is JSON.
export async function api(store, path, { token, method, body, raw, headers = {} } = {}) {
  const init = { method: method ?? (body === undefined && raw === undefined ? 'GET' : 'POST'), headers: { ...headers } };
  if (token) init.headers.Authorization = `Bearer ${token}`;
  if (raw !== undefined) {
    init.body = raw;
  } else if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const response = await fetch(store.url + path, init);
  const bytes = Buffer.from(await response.arrayBuffer());
  let parsed = bytes;
  if ((response.headers.get('content-type') ?? '').startsWith('application/json')) {
    parsed = JSON.parse(bytes.toString('utf8'));
  }
  return { status: response.status, headers: response.headers, body: parsed };
}

// Signs in the way a person does: start, open the sign-in page, submit the form, poll.
// An admin of the test store signs in with the password the store helper gave it.
export async function signIn(store, email, name = email.split('@')[0], password) {
  if (password === undefined && store.admins?.includes(email.toLowerCase())) password = store.adminPassword;
  const started = await api(store, '/api/auth/google/start', { method: 'POST' });
  if (started.status !== 200) throw new Error(`start: ${started.status} ${JSON.stringify(started.body)}`);
  const form = new URLSearchParams({ email, name });
  if (password) form.set('password', password);
  const submitted = await fetch(started.body.url, { method: 'POST', body: form });
  if (submitted.status !== 200) throw new Error(`sign-in page: ${submitted.status}`);
  const polled = await api(store, '/api/auth/google/poll', {
    body: { login_id: started.body.login_id, poll_token: started.body.poll_token },
  });
  if (polled.body.status !== 'done') throw new Error(`poll: ${JSON.stringify(polled.body)}`);
  return { token: polled.body.token, user: polled.body.user };
}

// A small JPEG-signed picture whose bytes differ on every call (slips must be unique).
export function uniqueJpeg(size = 2048) {
  const bytes = randomBytes(size);
  bytes[0] = 0xff;
  bytes[1] = 0xd8;
  bytes[2] = 0xff;
  bytes[3] = 0xe0;
  return bytes;
}

// A real PNG: 1x1 pixel.
export const tinyPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

export async function createGame(store, adminToken, game) {
  const result = await api(store, '/api/admin/games', {
    token: adminToken,
    body: { title: game.id, published: true, price_lifetime: null, ...game },
  });
  if (result.status !== 200) throw new Error(`create game: ${result.status} ${JSON.stringify(result.body)}`);
  return result.body.game;
}

export async function placeOrder(store, token, gameId, slip = uniqueJpeg()) {
  return api(store, '/api/orders', {
    token,
    body: { game_id: gameId, kind: 'lifetime', slip_mime: 'image/jpeg', slip_b64: slip.toString('base64') },
  });
}
