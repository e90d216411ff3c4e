// The real launcher window under Xvfb tells the desktop that a game is installed while the
// window is not in front: GLib's notice reaches a stand-in notification service on the
// test's session bus, names the game, and its click brings the window and the game's row.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import {
  environment, findWindow, makeSandbox, readReport, startDisplay, startSessionBus, startZuvo,
  waitFor, waitForProbe, x,
} from './lib/desktop.mjs';

const here = dirname(fileURLToPath(import.meta.url));
let screen;
let bus;
let manager;
// A window manager: minimising takes the window out of the front.
before(async () => {
  screen = await startDisplay();
  bus = await startSessionBus();
  const displayEnv = { DISPLAY: screen.display };
  manager = spawn('openbox', ['--sm-disable'],
    { env: { PATH: process.env.PATH, HOME: process.env.HOME ?? '/tmp', ...displayEnv }, stdio: 'ignore' });
  await waitFor('the window manager', async () =>
    (await x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], displayEnv)).includes('window id'));
});
after(async () => {
  manager?.kill('SIGTERM');
  await bus?.stop();
  await screen?.stop();
});

// The stand-in service; resolves once it holds its name on the bus.
async function startNotifications(record) {
  const child = spawn('/usr/bin/python3', [join(here, 'lib', 'notifications.py'), record], {
    env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => { if (String(chunk).includes('ready')) resolve(); });
    child.once('exit', (code) => reject(new Error(`notification service ended with ${code}`)));
  });
  return { stop: () => child.kill('SIGTERM') };
}

test('out of the front, an installed game is a desktop notice naming it; its click brings the window and the game', async () => {
  const sandbox = await makeSandbox();
  const record = join(sandbox.root, 'notices.jsonl');
  const service = await startNotifications(record);
  await mkdir(sandbox.dataDir, { recursive: true });
  await writeFile(join(sandbox.dataDir, 'launcher.json'),
    JSON.stringify({ installed: { 'cat-explorer': { version: '1.0', entry: 'Game/Game.exe', installed_at: 1 } } }));
  const env = environment(sandbox, screen.display, bus, { ZUVO_TEST_NOTICE: 'cat-explorer' });
  const launcher = startZuvo(env);
  try {
    const id = await findWindow(screen.display, launcher, 'Zuvo');
    await waitForProbe(sandbox.report);
    // In front: nothing goes to the desktop.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(await readFile(record, 'utf8').catch(() => ''), '');

    await x('xdotool', ['windowminimize', '--sync', id], { DISPLAY: screen.display });
    const notice = await waitFor('the notice clicked', async () =>
      (await readReport(sandbox.report)).find((line) => line.text.startsWith('notice ')));
    const heard = await readFile(record, 'utf8').catch(() => '');
    assert.deepEqual(JSON.parse(notice.text.slice(7)), { shown: { id: 'cat-explorer' } }, `notices: ${heard}`);
    const sent = (await readFile(record, 'utf8')).split('\n').filter(Boolean).map((line) => JSON.parse(line));
    assert.ok(sent.length >= 1);
    assert.equal(sent[0].summary, 'ติดตั้ง แมวนักสำรวจ เสร็จแล้ว');
    assert.equal(sent[0].body, 'กดเพื่อเปิด Zuvo แล้วเล่นได้เลย');
    assert.ok(sent[0].actions.includes('default'), JSON.stringify(sent[0].actions));
    // The click brought the window back.
    await waitFor('the window shown again', async () =>
      (await x('xdotool', ['search', '--onlyvisible', '--name', '^Zuvo$'], { DISPLAY: screen.display }).catch(() => '')).includes(id));
  } finally {
    service.stop();
    await launcher.stop();
    await sandbox.remove();
  }
});
