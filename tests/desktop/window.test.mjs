// The real launcher window under Xvfb: window options, the page runtime's round trip,
// start-up files, the single-instance hand-over, window dragging and the fatal starts.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmod, mkdir, readFile, readdir, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  environment, findWindow, geometry, makeSandbox, readReport, runZuvo, sleep, stacking,
  shippedBinary, startDisplay, startSessionBus, startZuvo, waitFor, waitForProbe, x, zuvoBinary,
} from './lib/desktop.mjs';

const logLine = (message) => new RegExp(`^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ${message}`, 'm');

let screen;
let bus;
before(async () => {
  screen = await startDisplay();
  bus = await startSessionBus();
});
after(async () => {
  await bus?.stop();
  await screen?.stop();
});

// One launcher in a fresh sandbox, stopped and cleaned up whatever the test does.
async function withLauncher(body, extra = {}) {
  const sandbox = await makeSandbox();
  const env = environment(sandbox, screen.display, bus, extra);
  const launcher = startZuvo(env);
  try {
    await body({ sandbox, env, launcher });
  } finally {
    await launcher.stop();
    await sandbox.remove();
  }
}

test('the window opens with its options and the pages reach the native side', async () => {
  await withLauncher(async ({ sandbox, launcher }) => {
    const id = await findWindow(screen.display, launcher, 'Zuvo');
    const size = await geometry(screen.display, id);
    assert.deepEqual([size.width, size.height], [1180, 760]);
    const hints = await x('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { DISPLAY: screen.display });
    assert.match(hints, /program specified minimum size: 900 by 600/);

    const probe = await waitForProbe(sandbox.report);
    assert.deepEqual(probe.info, {
      version: '1.2.3', platform: 'win', server: 'http://127.0.0.1:9', build: 'ZUVOVER:1.2.3:END',
    });
    // Failures reach the page as plain text, not Error objects.
    assert.deepEqual(probe.failure, { type: 'string', text: 'unknown method NoSuchMethod' });
    assert.equal(probe.badArgs, 'want 0 arguments');
    assert.equal(probe.clipboard, null);
    // An event sent from a native thread, with text that must survive the trip intact.
    assert.deepEqual(probe.event, { text: 'ไทย "quoted" </script> \u2028 end', n: 42 });

    // The pages' own boot asked for Info through the bridge, and it was answered.
    const report = await readReport(sandbox.report);
    assert.ok(report.some((line) => line.text === 'done Info ok'));

    // Start-up files: the process id, the URL-scheme entry, the web view's own data.
    const pidFile = join(sandbox.dataDir, 'launcher.pid');
    await waitFor('launcher.pid', () => stat(pidFile).catch(() => null));
    assert.equal(await readFile(pidFile, 'utf8'), String(launcher.child.pid));
    assert.equal((await stat(pidFile)).mode & 0o777, 0o644);
    const entry = await readFile(join(sandbox.data, 'applications', 'zuvo-url-handler.desktop'), 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/zuvo;$/m);
    assert.ok(entry.includes(`Exec="${zuvoBinary().replaceAll('\\', '\\\\')}" %u\n`), entry);
    assert.ok((await readdir(join(sandbox.dataDir, 'webview'))).length > 0);

    // A polite stop closes the window and ends normally.
    const ended = await launcher.stop();
    assert.equal(ended.code, 0, ended.stderr);
  });
});

test('a second start hands over to the running window, which comes forward', async () => {
  await withLauncher(async ({ sandbox, env, launcher }) => {
    const id = Number(await findWindow(screen.display, launcher, 'Zuvo'));
    await waitForProbe(sandbox.report);
    const pidBefore = await readFile(join(sandbox.dataDir, 'launcher.pid'), 'utf8');

    // Another program's window covers the launcher.
    const cover = startCover(screen.display);
    try {
      const coverId = await waitFor('the covering window', async () => {
        const out = await x('xwininfo', ['-root', '-children'], { DISPLAY: screen.display });
        const match = out.match(/^\s+(0x[0-9a-f]+) "zuvo-cover"/m);
        return match && Number(match[1]);
      });
      const above = async (top, bottom) => {
        const order = await stacking(screen.display);
        return order.indexOf(top) < order.indexOf(bottom);
      };
      await waitFor('the cover on top', () => above(coverId, id));

      const started = Date.now();
      const second = await runZuvo(env, ['zuvo://open/whatever'], 30_000);
      assert.equal(second.code, 0, second.stderr);
      assert.equal(second.stderr, '');
      assert.ok(Date.now() - started < 15_000, 'the second start ended promptly');

      await waitFor('the launcher window raised above the cover', () => above(id, coverId), 15_000);
      assert.equal(launcher.child.exitCode, null, 'the first copy still runs');
      assert.equal(await readFile(join(sandbox.dataDir, 'launcher.pid'), 'utf8'), pidBefore);
    } finally {
      cover.kill('SIGTERM');
    }
  });
});

test('a launcher that was killed leaves nothing that stops the next start', async () => {
  await withLauncher(async ({ env, launcher }) => {
    await findWindow(screen.display, launcher, 'Zuvo');
    launcher.child.kill('SIGKILL');
    await launcher.exited;
    const next = startZuvo(env);
    try {
      await findWindow(screen.display, next, 'Zuvo');
      assert.equal(next.child.exitCode, null);
    } finally {
      const ended = await next.stop();
      assert.equal(ended.code, 0, ended.stderr);
    }
  });
});

test('under a window manager, a second start un-minimises and activates the window', async () => {
  // A display of its own with openbox, so the other tests keep a bare X server.
  const managed = await startDisplay();
  const displayEnv = { DISPLAY: managed.display };
  const manager = spawn('openbox', ['--sm-disable'],
    { env: { PATH: process.env.PATH, HOME: process.env.HOME ?? '/tmp', ...displayEnv },
      stdio: ['ignore', 'ignore', 'pipe'] });
  let managerErrors = '';
  manager.stderr.on('data', (chunk) => { managerErrors += chunk; });
  const sandbox = await makeSandbox();
  const env = environment(sandbox, managed.display, bus);
  let launcher;
  try {
    await waitFor('the window manager', async () => {
      if (manager.exitCode !== null) {
        throw new Error(`openbox ended with ${manager.exitCode}: ${managerErrors}`);
      }
      return (await x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], displayEnv)).includes('window id');
    });
    launcher = startZuvo(env);
    const id = await findWindow(managed.display, launcher, 'Zuvo');
    await waitForProbe(sandbox.report);
    const windowState = () => x('xprop', ['-id', id, 'WM_STATE', '_NET_WM_STATE'], displayEnv);
    await x('xdotool', ['windowminimize', '--sync', id], displayEnv);
    // The window manager may mark the window hidden a moment before it is iconic.
    await waitFor('the window minimised', async () => /window state: Iconic/.test(await windowState()), 15_000);

    const second = await runZuvo(env, [], 30_000);
    assert.equal(second.code, 0, second.stderr);

    await waitFor('the window un-minimised', async () => /window state: Normal/.test(await windowState()), 15_000);
    await waitFor('the window active', async () =>
      Number(await x('xdotool', ['getactivewindow'], displayEnv)) === Number(id), 15_000);
    // On top only for a moment: it must not stay above other programs.
    await waitFor('stay-on-top turned off', async () => !(await windowState()).includes('_NET_WM_STATE_ABOVE'), 15_000);
  } finally {
    await launcher?.stop();
    manager.kill('SIGTERM');
    await managed.stop();
    await sandbox.remove();
  }
});

// A plain X client window over the whole screen.
function startCover(display) {
  return spawn('xmessage', ['-name', 'zuvo-cover', '-geometry', '1600x1000+0+0', 'cover'],
    { env: { PATH: process.env.PATH, DISPLAY: display }, stdio: 'ignore' });
}

test('dragging a drag region moves the window', async () => {
  await withLauncher(async ({ sandbox, launcher }) => {
    const id = await findWindow(screen.display, launcher, 'Zuvo');
    await waitForProbe(sandbox.report);
    // The pages show their boot screen (a drag region) while the store cannot be reached;
    // wait until it has painted its text.
    await waitFor('the boot screen text', async () =>
      (await readReport(sandbox.report)).some((line) => line.text.startsWith('text "') && line.text !== 'text ""'));
    const before = await geometry(screen.display, id);
    const env = { DISPLAY: screen.display };
    // 5 px from the top: inside the boot screen, and inside the top drag strip of every
    // later screen too.
    const press = { x: before.x + 300, y: before.y + 5 };
    await x('xdotool', ['mousemove', String(press.x), String(press.y)], env);
    await sleep(300);
    await x('xdotool', ['mousedown', '1'], env);
    await sleep(500);
    const target = { x: press.x + 120, y: press.y + 80 };
    for (let step = 1; step <= 10; step++) {
      await x('xdotool', ['mousemove', String(press.x + step * 12), String(press.y + step * 8)], env);
      await sleep(60);
    }
    // The move starts when the page's message reaches the window, which on a busy machine
    // can be after the last motion: keep nudging the pointer at the target until it follows.
    const moved = await waitFor('the window to move', async () => {
      await x('xdotool', ['mousemove', String(target.x + 1), String(target.y)], env);
      await x('xdotool', ['mousemove', String(target.x), String(target.y)], env);
      await sleep(200);
      const now = await geometry(screen.display, id);
      return now.x !== before.x || now.y !== before.y ? now : null;
    }, 30_000, 100);
    await x('xdotool', ['mouseup', '1'], env);
    assert.ok(Math.abs(moved.x - before.x - 120) <= 12, `moved by ${moved.x - before.x}`);
    assert.ok(Math.abs(moved.y - before.y - 80) <= 12, `moved by ${moved.y - before.y}`);
  });
});

// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64');

test('the picture dialog is a native file chooser whose choice reaches the page', async () => {
  await withLauncher(async ({ sandbox, launcher }) => {
    const picture = join(sandbox.root, 'slip.PNG');
    await writeFile(picture, PNG);
    await waitForProbe(sandbox.report);
    const env = { DISPLAY: screen.display };
    const dialog = await waitFor('the file dialog', async () => {
      try {
        const ids = await x('xdotool', ['search', '--onlyvisible', '--pid', String(launcher.child.pid), '--name', '^เลือกรูป$'], env);
        return ids.trim().split('\n')[0];
      } catch {
        return undefined;
      }
    });
    await x('xdotool', ['windowfocus', '--sync', dialog], env);
    await x('xdotool', ['key', '--delay', '100', 'ctrl+l'], env);
    await sleep(500);
    await x('xdotool', ['type', '--delay', '20', picture], env);
    await sleep(500);
    await x('xdotool', ['key', 'Return'], env);
    const picked = await waitFor('the page to get the picture', async () =>
      (await readReport(sandbox.report)).find((line) => line.text.startsWith('picked')));
    assert.deepEqual(JSON.parse(picked.text.slice('picked '.length)),
      { ok: `data:image/png;base64,${PNG.toString('base64')}` });
  }, { ZUVO_TEST_DIALOG: '1' });
});

test('fatal starts end with a log line and status 1', async () => {
  const sandbox = await makeSandbox();
  try {
    const cases = [
      {
        name: 'no display',
        env: environment(sandbox, '', bus),
        line: 'run: cannot open display',
      },
      {
        name: 'no configuration folder',
        env: (() => {
          const env = environment(sandbox, screen.display, bus);
          delete env.HOME;
          delete env.XDG_CONFIG_HOME;
          return env;
        })(),
        line: 'find data folder: ',
      },
    ];
    // A lock folder that others could enter is refused rather than trusted.
    const openRuntime = join(sandbox.root, 'open-runtime');
    await mkdir(join(openRuntime, 'zuvo-launcher-6f1d2c'), { recursive: true });
    await chmod(openRuntime, 0o700);
    await chmod(join(openRuntime, 'zuvo-launcher-6f1d2c'), 0o777);
    cases.push({
      name: 'unsafe lock folder',
      env: environment(sandbox, screen.display, bus, { XDG_RUNTIME_DIR: openRuntime }),
      line: 'run: single instance: unsafe lock folder ',
    });
    for (const { name, env, line } of cases) {
      delete env.WAYLAND_DISPLAY;
      const result = await runZuvo(env, [], 30_000);
      assert.equal(result.code, 1, `${name}: ${result.stderr}`);
      assert.match(result.stderr, logLine(line), name);
    }
  } finally {
    await sandbox.remove();
  }
});

test('the shipped executable carries its build tag as plain bytes and nothing of the test report', async () => {
  const text = (await readFile(shippedBinary())).toString('latin1');
  const tags = [...text.matchAll(/ZUVOVER:([0-9A-Za-z.+-]{1,32}):END/g)].map((m) => m[1]);
  assert.deepEqual(tags, ['1.2.3']);
  const variant = (await readFile(zuvoBinary())).toString('latin1');
  for (const name of ['ZUVO_TEST_REPORT', 'ZUVO_TEST_DIALOG', 'ZUVO_TEST_UPDATE', 'report-check']) {
    assert.ok(!text.includes(name), name);
    assert.ok(variant.includes(name), `${name} in the test variant`);
  }
});
