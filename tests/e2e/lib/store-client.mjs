// Small HTTP helpers for tests that talk to zuvo-store directly.
import { randomBytes } from 'node:crypto';
import { deflateSync } from 'node:zlib';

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

// The launcher's start of a sign-in, naming the loopback port that the browser is sent
// back to (nothing need listen there: tests read the proof from the store's redirect).
export function startSignIn(store, port = 9) {
  return api(store, '/api/auth/google/start', { body: { loopback_port: port } });
}

// Submits the stand-in sign-in form as a browser would, without following the redirect to
// the launcher; gives the answer and the proof that the redirect carries (null without one).
export async function submitSignInForm(url, fields) {
  const submitted = await fetch(url, { method: 'POST', body: new URLSearchParams(fields), redirect: 'manual' });
  const location = submitted.headers.get('location');
  const proof = location ? new URL(location).searchParams.get('proof') : null;
  return { submitted, location, proof };
}

// Signs in the way a person does: start, open the sign-in page, submit the form, poll with
// the proof that the browser brought back. An admin of the test store signs in with the
// password the store helper gave it.
export async function signIn(store, email, name = email.split('@')[0], password) {
  if (password === undefined && store.admins?.includes(email.toLowerCase())) password = store.adminPassword;
  const started = await startSignIn(store);
  if (started.status !== 200) throw new Error(`start: ${started.status} ${JSON.stringify(started.body)}`);
  const fields = { email, name };
  if (password) fields.password = password;
  const { submitted, proof } = await submitSignInForm(started.body.url, fields);
  if (submitted.status !== 303) throw new Error(`sign-in page: ${submitted.status}`);
  const polled = await api(store, '/api/auth/google/poll', {
    body: { login_id: started.body.login_id, poll_token: started.body.poll_token, proof },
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

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A whole grey PNG of random pixels: a picture of a slip's size whose bytes differ every call.
export function uniquePng(width = 240, height = 400) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // grey
  const rows = [];
  for (let y = 0; y < height; y++) rows.push(Buffer.from([0]), randomBytes(width));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(Buffer.concat(rows))),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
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
  const mime = slip[0] === 0x89 ? 'image/png' : 'image/jpeg';
  return api(store, '/api/orders', {
    token,
    body: { game_id: gameId, kind: 'lifetime', slip_mime: mime, slip_b64: slip.toString('base64') },
  });
}
