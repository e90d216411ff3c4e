// PickImage through the devshell's file dialog control, from a real page.

import assert from 'node:assert/strict';
import { mkdtemp, rm, truncate, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');

describe('PickImage through the file dialog', () => {
  let browser;
  let shell;
  let page;
  let folder;

  const pick = () =>
    page.evaluate(() =>
      window.zuvo.call('PickImage', []).then(
        (value) => ({ value }),
        (reason) => ({ reason }),
      ),
    );

  before(async () => {
    folder = await mkdtemp(join(tmpdir(), 'zuvo-pictures-'));
    browser = await launchBrowser();
    shell = await startDevshell({ server: 'http://127.0.0.1:9/' });
    page = await browser.newPage();
    await page.goto(shell.url);
  });

  after(async () => {
    await browser?.close();
    await shell?.stop();
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  test('cancel, content over name, extension in lower case, the 25 MiB bound', async () => {
    const slip = join(folder, 'slip.jpg');
    await writeFile(slip, PNG);
    const heic = join(folder, 'IMG_0042.HEIC');
    await writeFile(heic, Buffer.from('000000186674797068656963', 'hex'));
    const big = join(folder, 'big.png');
    await writeFile(big, PNG);
    await truncate(big, 26214400 + 1);

    await shell.queueDialogs([null, slip, heic, big]);
    assert.deepEqual(await pick(), { value: '' });
    assert.deepEqual(await pick(), { value: 'data:image/png;base64,' + PNG.toString('base64') });
    const typed = await pick();
    assert.ok(typed.value?.startsWith('data:image/heic;base64,'), JSON.stringify(typed));
    assert.deepEqual(await pick(), { reason: 'รูปใหญ่เกิน 25 MB' });
  });
});
