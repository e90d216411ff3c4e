// The toolkit's interaction pieces in Chromium (dialogs, questions, toasts, confetti,
// picture shrinking, reduced motion), and the sign-in button while the store has Google
// sign-in switched off.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, until } from './lib/pages.mjs';
import { api, signIn } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

let browser;
let store;
let devshell;
let ownerToken;

before(async () => {
  store = await startStore({ admins: ['owner@zuvo.test'] });
  ({ token: ownerToken } = await signIn(store, 'owner@zuvo.test', 'Owner'));
  devshell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await devshell?.stop();
  await store?.stop();
});

const setGoogle = async (on) => {
  const answer = await api(store, '/api/admin/settings', { token: ownerToken, method: 'PUT', body: { google: on } });
  assert.equal(answer.status, 200);
};

test('with Google sign-in off, the button asks the store again and starts once it is on', async () => {
  await setGoogle(false);
  const { page, context, calls, errors } = await openLauncher(browser, devshell);
  const note = page.locator('.auth-note');
  await note.waitFor();
  assert.equal(await note.textContent(), 'ร้านกำลังเปิดระบบเข้าสู่ระบบ อีกสักครู่ลองกดใหม่');
  assert.equal(await page.locator('.auth-foot').count(), 0, 'no contact, no foot line');

  const configCalls = () => calls.filter((c) => c.method === 'Request' && c.args[1] === '/api/config').length;
  const before = configCalls();
  await page.click('[data-google]');
  await page.locator('#toasts .toast.error', { hasText: 'ร้านยังไม่ได้เปิดเข้าสู่ระบบด้วย Google' }).waitFor();
  assert.equal(configCalls(), before + 1);
  assert.equal(await page.locator('.modal').count(), 0);
  assert.equal(await note.textContent(), 'ร้านกำลังเปิดระบบเข้าสู่ระบบ อีกสักครู่ลองกดใหม่', 'the screen is not redrawn');

  // A store answering null counts as sign-in switched off, and the next click still works.
  await page.route('**/__zuvo/call', (route) => (route.request().postDataJSON()?.args?.[1] === '/api/config'
    ? route.fulfill({ contentType: 'application/json', body: '{"result":null}' })
    : route.continue()));
  await page.click('[data-google]');
  await until(async () => (await page.locator('#toasts .toast.error').count()) === 2, { what: 'a second error toast' });
  await page.unroute('**/__zuvo/call');
  assert.deepEqual(errors, []);

  await setGoogle(true);
  await page.click('[data-google]');
  await page.locator('.modal .google-wait').waitFor();
  assert.equal(configCalls(), before + 3);
  assert.equal(await note.textContent(), 'ร้านกำลังเปิดระบบเข้าสู่ระบบ อีกสักครู่ลองกดใหม่');
  await page.keyboard.press('Escape');
  await page.locator('.modal-wrap').waitFor({ state: 'detached' });
  await context.close();
});

test('dialogs close once, by Escape, a press on the backdrop or data-close, never by a drag out of the box', async () => {
  const { page, context } = await openLauncher(browser, devshell);
  await page.locator('.auth-card').waitFor();
  await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    window.closes = 0;
    window.dialog = ui.modal('<h3>หัวข้อ</h3><p style="height:120px">เนื้อหา</p><button data-close><b>ปิด</b></button>', { onClose: () => window.closes++ });
  });
  const wrap = page.locator('.modal-wrap');
  await page.locator('.modal-wrap.show .modal[role=dialog]').waitFor();

  // A press that starts in the box and ends on the backdrop keeps the dialog.
  const box = await page.locator('.modal p').boundingBox();
  await page.mouse.move(box.x + 10, box.y + 10);
  await page.mouse.down();
  await page.mouse.move(5, 5, { steps: 4 });
  await page.mouse.up();
  assert.equal(await wrap.evaluate((el) => el.classList.contains('closing')), false);

  // Escape closes; the caller closing again changes nothing.
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.dialog.close());
  assert.equal(await page.evaluate(() => window.closes), 1);
  await wrap.waitFor({ state: 'detached' });

  // A press on the backdrop, a click inside a data-close element; one Escape closes all.
  const open = () => page.evaluate(async () => (await import('/js/ui.js')).modal('<button data-close><b>ปิด</b></button>', { onClose: () => window.closes++ }));
  await open();
  await page.mouse.click(5, 5);
  await open();
  await page.click('.modal [data-close] b');
  await open();
  await open();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.closes === 5);
  await page.locator('.modal-wrap').first().waitFor({ state: 'detached' });
  assert.equal(await page.locator('.modal-wrap').count(), 0);
  await context.close();
});

test('ask answers true/false or the trimmed text/null', async () => {
  const { page, context } = await openLauncher(browser, devshell);
  await page.locator('.auth-card').waitFor();
  const ask = (options) => page.evaluate(async (options) => {
    window.answer = (await import('/js/ui.js')).ask(options);
  }, options);
  const answer = () => page.evaluate(() => window.answer);

  await ask({ title: 'ลบเกม "<b>"?', body: '<b>ลบแล้ว</b>กู้คืนไม่ได้', danger: true, ok: 'ลบเลย' });
  assert.equal(await page.locator('.modal h3').textContent(), 'ลบเกม "<b>"?');
  assert.equal(await page.locator('.modal p.muted b').textContent(), 'ลบแล้ว', 'body is markup');
  assert.equal(await page.locator('.modal .modal-actions .btn.ghost[data-close]').textContent(), 'ยกเลิก');
  await page.click('.modal .btn.danger[data-ok]');
  assert.equal(await answer(), true);

  await ask({ title: 'แน่ใจ?' });
  assert.equal(await page.locator('.modal:not(.closing) [data-ok]').last().textContent(), 'ตกลง');
  assert.equal(await page.locator('.modal [data-ok].primary').count() >= 1, true);
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
  await page.locator('.modal-wrap').first().waitFor({ state: 'detached' });

  const field = { title: 'ตั้งชื่อ', input: { label: 'ชื่อ', value: 'a"b\'c<d>', placeholder: 'เช่น "นก"' } };
  await ask(field);
  const input = page.locator('.modal .field input');
  assert.equal(await input.inputValue(), 'a"b\'c<d>');
  assert.equal(await input.getAttribute('placeholder'), 'เช่น "นก"');
  assert.equal(await input.getAttribute('type'), 'text');
  assert.equal(await page.locator('.modal .field span').textContent(), 'ชื่อ');
  assert.equal(await input.evaluate((el) => document.activeElement === el && el.selectionEnd - el.selectionStart === el.value.length), true, 'focused, text selected');
  await page.keyboard.type('  ชื่อใหม่  ');
  await page.keyboard.press('Enter');
  assert.equal(await answer(), 'ชื่อใหม่');
  await page.locator('.modal-wrap').first().waitFor({ state: 'detached' });

  await ask(field);
  await page.locator('.modal .field input').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await answer(), null);
  await context.close();
});

test('toasts show text, stack, and an error stays two seconds longer', async () => {
  const { page, context } = await openLauncher(browser, devshell);
  await page.locator('.auth-card').waitFor();
  const times = await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    const start = performance.now();
    const seen = {};
    const watch = (el, name) => new MutationObserver(() => {
      for (const state of ['show', 'hide']) {
        if (el.classList.contains(state)) seen[`${name}.${state}`] ??= performance.now() - start;
      }
    }).observe(el, { attributes: true });
    const info = ui.toast('<b>บันทึกแล้ว</b>');
    const error = ui.toast(new Error('ต่อไม่ได้'), 'error');
    watch(info, 'info');
    watch(error, 'error');
    const texts = [...document.querySelectorAll('#toasts .toast')].map((t) => [t.className, t.textContent, t.children.length]);
    await new Promise((resolve) => {
      const timer = setInterval(() => {
        if (!error.isConnected) {
          clearInterval(timer);
          resolve();
        }
      }, 50);
    });
    return { seen, texts, infoGone: !info.isConnected, gone: performance.now() - start };
  });
  assert.deepEqual(times.texts, [['toast info', '<b>บันทึกแล้ว</b>', 0], ['toast error', 'ต่อไม่ได้', 0]]);
  assert.ok(times.seen['info.show'] < 1000 && times.seen['error.show'] < 1000);
  assert.ok(times.seen['info.hide'] >= 3150, `info hides at ${times.seen['info.hide']}`);
  assert.ok(times.seen['error.hide'] >= 5150, `error hides at ${times.seen['error.hide']}`);
  assert.ok(times.seen['error.hide'] - times.seen['info.hide'] >= 1500);
  assert.ok(times.infoGone && times.gone >= 5450);
  await context.close();
});

test('compressImage shrinks to the longest side on white; a bad picture fails with its text', async () => {
  const { page, context } = await openLauncher(browser, devshell);
  await page.locator('.auth-card').waitFor();
  const results = await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    const picture = (w, h, fill) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      if (fill) {
        const g = canvas.getContext('2d');
        g.fillStyle = fill;
        g.fillRect(0, 0, w, h);
      }
      return canvas.toDataURL('image/png');
    };
    const measure = async (result) => {
      const img = new Image();
      img.src = result.dataURL;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      return {
        size: [img.naturalWidth, img.naturalHeight],
        pixel: [...g.getImageData(1, 1, 1, 1).data],
        mime: result.mime,
        b64: result.dataURL === `data:image/jpeg;base64,${result.b64}`,
      };
    };
    let failure;
    try {
      await ui.compressImage('data:image/png;base64,bm90IGEgcGljdHVyZQ==');
    } catch (e) {
      failure = e;
    }
    return {
      wide: await measure(await ui.compressImage(picture(2800, 1400, '#1497d4'))),
      small: await measure(await ui.compressImage(picture(800, 600, '#1497d4'), 1400, 0.85)),
      tall: await measure(await ui.compressImage(picture(300, 900, '#1497d4'), 100, 0.86)),
      clear: await measure(await ui.compressImage(picture(40, 40, null))),
      failure,
    };
  });
  assert.deepEqual(results.wide.size, [1400, 700]);
  assert.deepEqual(results.small.size, [800, 600]);
  assert.deepEqual(results.tall.size, [33, 100]);
  for (const r of [results.wide, results.small, results.clear]) {
    assert.equal(r.mime, 'image/jpeg');
    assert.equal(r.b64, true);
  }
  assert.ok(results.clear.pixel.slice(0, 3).every((c) => c >= 250), `transparent comes out white: ${results.clear.pixel}`);
  assert.ok(Math.abs(results.wide.pixel[2] - 212) < 8, 'the picture itself is kept');
  assert.equal(results.failure, 'เปิดรูปนี้ไม่ได้ ใช้ไฟล์ JPG หรือ PNG แทนนะ');
  await context.close();
});

test('confetti throws 34 bits that clean up after themselves, and nothing under reduced motion', async () => {
  const throwAt = (page) => page.evaluate(async () => {
    (await import('/js/ui.js')).confetti(document.querySelector('[data-google]'));
    const bits = [...document.querySelectorAll('i.confetto')];
    return { count: bits.length, colours: bits.slice(0, 7).map((b) => b.style.background), round: bits.filter((b) => b.style.borderRadius === '50%').length };
  });

  let { page, context } = await openLauncher(browser, devshell);
  await page.locator('.auth-card').waitFor();
  assert.deepEqual(await throwAt(page), { count: 0, colours: [], round: 0 });
  const animation = await page.locator('.auth-card').evaluate((el) => getComputedStyle(el).animationDuration);
  assert.ok(parseFloat(animation) < 0.001, `reduced motion shortens the entrance to ${animation}`);
  await context.close();

  ({ page, context } = await openLauncher(browser, devshell, { reducedMotion: 'no-preference' }));
  await page.locator('.auth-card').waitFor();
  const thrown = await throwAt(page);
  assert.equal(thrown.count, 34);
  assert.equal(thrown.round, 12);
  assert.deepEqual(thrown.colours, ['rgb(20, 151, 212)', 'rgb(255, 216, 74)', 'rgb(255, 122, 154)', 'rgb(63, 207, 106)', 'rgb(159, 230, 255)', 'rgb(255, 138, 61)', 'rgb(20, 151, 212)']);
  await page.waitForFunction(() => document.querySelectorAll('i.confetto').length === 0, null, { timeout: 10_000 });
  await context.close();
});
