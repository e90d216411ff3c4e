// The signed-in shell: the sidebar for a customer and for the owner with its waiting-order
// badge, the navigation highlight, task painting, the update pill, and the order watch.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, startDevshell } from './lib/devshell.mjs';
import { openLauncher, pageCall, pageState, until } from './lib/pages.mjs';
import { signInThroughStore } from './lib/signin.mjs';
import { api, signIn, uniqueJpeg } from './lib/store-client.mjs';
import { startStore } from './lib/store.mjs';

const OWNER = { email: 'owner@zuvo.test', name: 'เจ้าของร้าน' };
const CUSTOMER = { email: 'mint@zuvo.test', name: 'มิ้นท์' };

let browser;
let store;
let ownerShell;
let customerShell;
let owner; // page
let customer; // page
let ownerToken;
let customerErrors;
let customerCalls;

async function signedIn(devshell, who) {
  const opened = await openLauncher(browser, devshell);
  await opened.page.click('[data-google]');
  await signInThroughStore(browser, devshell, who);
  await opened.page.locator('.shell').waitFor();
  return opened;
}

// Sends a pending order for a game through the launcher's own Request method.
function order(page, gameID) {
  const slip = uniqueJpeg().toString('base64');
  return page.evaluate(
    ([gameID, slip]) => window.zuvo.call('Request', ['POST', '/api/orders', { game_id: gameID, kind: 'lifetime', slip_mime: 'image/jpeg', slip_b64: slip }]),
    [gameID, slip],
  ).then((answer) => answer.order);
}

const navKeys = (page) => page.locator('.side nav .nav').evaluateAll((buttons) => buttons.map((b) => b.dataset.nav));
const toastTexts = (page) => page.locator('#toasts .toast').allTextContents();

before(async () => {
  store = await startStore({ demo: true, admins: [OWNER.email] });
  ownerShell = await startDevshell({ server: store.url });
  customerShell = await startDevshell({ server: store.url });
  browser = await launchBrowser();
  ({ page: owner } = await signedIn(ownerShell, { ...OWNER, password: store.adminPassword }));
  ({ page: customer, errors: customerErrors, calls: customerCalls } = await signedIn(customerShell, CUSTOMER));
  ({ token: ownerToken } = await signIn(store, OWNER.email, OWNER.name));
});

after(async () => {
  await browser?.close();
  await ownerShell?.stop();
  await customerShell?.stop();
  await store?.stop();
});

test('a customer sees four sidebar buttons, the owner five with the badge once an order waits', async () => {
  assert.deepEqual(await navKeys(customer), ['store', 'library', 'downloads', 'orders']);
  assert.equal(await customer.locator('.badge').count(), 0);

  assert.deepEqual(await navKeys(owner), ['store', 'library', 'downloads', 'orders', 'admin']);
  const badge = owner.locator('[data-nav=admin] i.badge');
  assert.equal(await badge.isHidden(), true, 'no order waits yet');

  const games = (await customer.evaluate(() => window.zuvo.call('Request', ['GET', '/api/games', null]))).games;
  const paid = games.filter((g) => g.price_lifetime > 0 && !g.license);
  assert.ok(paid.length >= 2, 'the demo store sells at least two games');
  await order(customer, paid[0].id);

  // Entering the shop (here: the owner's launcher starting again) brings the count.
  await owner.reload();
  await owner.locator('[data-nav=admin] i.badge:not([hidden])').waitFor();
  assert.equal(await badge.textContent(), '1');
  assert.equal((await pageState(owner)).pendingCount, 1);
});

test('the highlight follows the page: the game page lights the shop, an unknown page nothing', async () => {
  const highlighted = () => customer.locator('.nav.on').evaluateAll((b) => b.map((x) => x.dataset.nav));
  const pillOpacity = () => customer.locator('.nav-pill').evaluate((el) => el.style.opacity);

  await customer.click('[data-nav=orders]');
  assert.deepEqual(await highlighted(), ['orders']);
  assert.equal(await pillOpacity(), '1');
  const ordersTop = await customer.locator('[data-nav=orders]').evaluate((b) => b.offsetTop);
  assert.equal(await customer.locator('.nav-pill').evaluate((el) => el.style.transform), `translateY(${ordersTop}px)`);
  assert.equal(await customer.locator('#page').evaluate((el) => el.classList.contains('enter')), true, 'a fresh page animates in');

  await pageCall(customer, 'app', 'nav', 'game', { id: 'lantern-koi' });
  assert.deepEqual(await highlighted(), ['store']);
  assert.equal(await pillOpacity(), '1');

  await pageCall(customer, 'app', 'nav', 'nope');
  assert.deepEqual(await highlighted(), []);
  assert.equal(await pillOpacity(), '0');
  assert.equal(await customer.locator('#page .page-head h2').textContent(), 'ร้านค้า');

  await customer.click('[data-nav=store]');
  assert.deepEqual(await highlighted(), ['store']);
  // Both drag strips are window-drag regions for the desktop shell.
  const drag = await customer.locator('.shell .drag-strip').evaluateAll((strips) => strips.map((el) => getComputedStyle(el).getPropertyValue('--zuvo-drag').trim()));
  assert.deepEqual(drag, ['drag', 'drag']);
  // The entrance ends by itself.
  await customer.waitForFunction(() => !document.querySelector('#page').classList.contains('enter'), null, { timeout: 5000 });
});

test('a failing page draw shows its text with a retry; boxes are numbered for the pop-in; games load', async () => {
  await customer.evaluate(async () => {
    const app = await import('/js/app.js');
    window.realLibrary = app.pages.library.render;
    app.pages.library.render = () => Promise.reject('<b>โหลดคลังเกมไม่ได้</b>');
  });
  await customer.click('[data-nav=library]');
  const failure = customer.locator('#page .empty');
  await failure.locator('button.btn#retry').waitFor();
  assert.equal(await failure.locator('p').textContent(), '<b>โหลดคลังเกมไม่ได้</b>');
  assert.equal((await failure.locator('#retry').textContent()).trim(), 'ลองใหม่');
  assert.equal(await customer.locator('.side [data-nav=store]').isEnabled(), true, 'the sidebar stays usable');

  // Retry draws the current screen again, now with boxes to number.
  await customer.evaluate(async () => {
    const app = await import('/js/app.js');
    app.pages.library.render = (el) => {
      el.innerHTML = '<div class="list">' + '<div class="lib-row">เกม</div>'.repeat(20) + '</div>';
    };
  });
  await customer.click('#retry');
  await customer.locator('#page .lib-row').first().waitFor();
  const numbers = await customer.locator('#page .lib-row').evaluateAll((rows) => rows.map((r) => r.style.getPropertyValue('--i')));
  assert.deepEqual(numbers, [...Array(20).keys()].map((i) => String(Math.min(i, 14))));
  await customer.evaluate(async () => {
    (await import('/js/app.js')).pages.library.render = window.realLibrary;
  });

  await pageCall(customer, 'app', 'loadGames');
  const state = await pageState(customer);
  assert.ok(state.games.length > 0 && state.games.every((g) => g.id && g.title));
  assert.equal(typeof state.installed, 'object');
  assert.notEqual(state.installed, null);
});

test('task events paint progress boxes in place and keep the running tasks', async () => {
  await customer.evaluate(() => {
    document.querySelector('#page').insertAdjacentHTML('beforeend',
      '<div class="task" data-task="install:koi"><div class="bar"><i></i></div><span class="task-label"></span></div>'
      + '<div class="task" data-task="upload:koi"><div class="bar"><i></i></div><span class="task-label"></span></div>');
  });
  const box = (key) => customer.locator(`[data-task="${key}"]`);
  const painted = async (key) => ({
    width: await box(key).locator('.bar i').evaluate((el) => el.style.width),
    label: await box(key).locator('.task-label').textContent(),
  });
  const cases = [
    [{ id: 'koi', kind: 'install', phase: 'download', done: 0, total: 0, finished: false }, '8%', 'กำลังโหลด …'],
    [{ id: 'koi', kind: 'install', phase: 'download', done: 5, total: -1, finished: false }, '8%', 'กำลังโหลด …'],
    [{ id: 'koi', kind: 'install', phase: 'download', done: 50, total: 200, finished: false }, '25%', 'กำลังโหลด 25%'],
    [{ id: 'koi', kind: 'install', phase: 'download', done: 2, total: 3, finished: false }, '67%', 'กำลังโหลด 67%'],
    [{ id: 'koi', kind: 'install', phase: 'download', done: 900, total: 200, finished: false }, '100%', 'กำลังโหลด 100%'],
    [{ id: 'koi', kind: 'install', phase: 'extract', done: 0, total: 0, finished: false }, '8%', 'กำลังติดตั้ง …'],
    [{ id: 'koi', kind: 'upload', phase: 'pack', platform: 'win', done: 0, total: 0, finished: false }, '8%', 'กำลังแพ็กไฟล์ …'],
    [{ id: 'koi', kind: 'upload', phase: 'send', platform: 'win', done: 1, total: 4, finished: false }, '25%', 'กำลังอัปโหลด 25%'],
    [{ id: 'koi', kind: 'upload', phase: 'win', done: 0, total: 0, finished: false }, '8%', 'เริ่มอัปโหลด …'],
    [{ id: 'koi', kind: 'upload', phase: 'odd', done: 0, total: 0, finished: false }, '8%', 'กำลังทำงาน …'],
    [{ id: 'koi', kind: 'upload', phase: 'constructor', done: 0, total: 0, finished: false }, '8%', 'กำลังทำงาน …'],
    [{ id: 'koi', kind: 'upload', phase: '', done: 3, total: 4, finished: true }, '75%', ''],
    [{ id: 'koi', kind: 'install', phase: 'download', done: 0, total: 0, finished: true, error: 'เน็ตหลุด' }, '100%', ''],
  ];
  for (const [event, width, label] of cases) {
    const key = `${event.kind}:${event.id}`;
    assert.ok(await customerShell.emit('task', event) > 0);
    await until(async () => {
      const now = await painted(key);
      return now.width === width && now.label === label;
    }, { timeout: 10_000, what: `${JSON.stringify(event)} painted as ${width} "${label}"` });
    const tasks = (await pageState(customer)).tasks;
    assert.equal(key in tasks, !event.finished, `${key} kept only while it runs`);
  }

  // Every listener hears every event, also after one that throws.
  await customer.evaluate(async () => {
    const app = await import('/js/app.js');
    window.heard = [];
    window.stopListening = [
      app.onTask(() => window.heard.push('first')),
      app.onTask(() => {
        throw new Error('a broken listener');
      }),
      app.onTask(() => window.heard.push('last')),
    ];
  });
  await customerShell.emit('task', { id: 'koi', kind: 'install', phase: 'download', done: 0, total: 0, finished: true });
  await customer.waitForFunction(() => window.heard.length === 2);
  assert.deepEqual(await customer.evaluate(() => window.heard), ['first', 'last']);
  await customer.evaluate(() => window.stopListening.forEach((stop) => stop()));
});

test('the update pill: drawn once per version and flag, waits for running tasks, manual opens the store', async () => {
  const pill = customer.locator('.update-slot .update-pill[data-update]');
  await customerShell.emit('update', { version: '1.9.0', notes: 'เร็วขึ้น', manual: false });
  await pill.waitFor();
  assert.equal(await pill.locator('.up-text b').textContent(), 'Zuvo 1.9.0 มาแล้ว');
  assert.equal(await pill.locator('.up-text small').textContent(), 'กดเพื่ออัปเดตเลย');
  assert.equal(await customer.locator('.update-slot').getAttribute('data-version'), '1.9.0false');

  // Mark the drawn pill; a repeated event must leave this very element in place.
  await pill.evaluate((el) => { el.drawnBefore = true; });
  await customerShell.emit('update', { version: '1.9.0', notes: 'เร็วขึ้น', manual: false });
  await customerShell.emit('task', { id: 'sentinel', kind: 'install', phase: 'download', done: 1, total: 2, finished: false });
  await customer.waitForFunction(async () => 'install:sentinel' in (await import('/js/app.js')).state.tasks);
  assert.equal(await pill.evaluate((el) => el.drawnBefore === true), true, 'the same update left the pill alone');

  // While a task runs, applying waits.
  await pill.click();
  await customer.locator('#toasts .toast.error').filter({ hasText: 'รอให้โหลดหรืออัปโหลดเกมเสร็จก่อน แล้วค่อยอัปเดต' }).waitFor();
  assert.equal(await customer.locator('#modals .modal').count(), 0);
  await customerShell.emit('task', { id: 'sentinel', kind: 'install', phase: 'download', done: 0, total: 0, finished: true });
  await customer.waitForFunction(async () => Object.keys((await import('/js/app.js')).state.tasks).length === 0);

  // With nothing running, the pill opens the updating dialog; a failed restart closes it
  // again and says why.
  // (The restart fails at once, so the dialog is read as it appears.)
  await customer.evaluate(() => {
    window.updating = new Promise((resolve) => {
      new MutationObserver((_, observer) => {
        const sent = document.querySelector('#modals .modal .sent');
        if (!sent) return;
        observer.disconnect();
        resolve({
          heading: sent.querySelector('h3').textContent,
          marks: sent.querySelectorAll('.update-mark svg.mark').length,
          lines: [...sent.querySelectorAll('p.muted')].map((p) => p.textContent),
          spinner: sent.querySelectorAll('.spinner').length,
          buttons: sent.querySelectorAll('button').length,
        });
      }).observe(document.querySelector('#modals'), { childList: true, subtree: true });
    });
  });
  await pill.click();
  assert.deepEqual(await customer.evaluate(() => window.updating), {
    heading: 'กำลังอัปเดตเป็น Zuvo 1.9.0',
    marks: 1,
    lines: ['เร็วขึ้น', 'แอพจะปิดแล้วเปิดขึ้นมาใหม่เอง'],
    spinner: 1,
    buttons: 0,
  });
  await customer.locator('.modal-wrap').waitFor({ state: 'detached', timeout: 30_000 });
  const failure = await customer.locator('#toasts .toast.error').last().textContent();
  assert.notEqual(failure, 'รอให้โหลดหรืออัปโหลดเกมเสร็จก่อน แล้วค่อยอัปเดต');
  assert.ok(failure.length > 0);

  // The same version as a manual update is drawn again, and opens the store's web page.
  await customerShell.emit('update', { version: '1.9.0', notes: '', manual: true });
  await customer.locator('.update-pill small', { hasText: 'กดเพื่อดาวน์โหลดจากเว็บ' }).waitFor();
  assert.equal(await pill.evaluate((el) => el.drawnBefore === true), false);
  await pill.click();
  const server = (await pageState(customer)).info.server;
  await until(async () => (await customerShell.opened()).includes(server), { what: 'the store page to open' });

  // Without an update the slot empties.
  await customerShell.emit('update', null);
  await pill.waitFor({ state: 'detached' });
});

// Holds the page's native calls of one method until release() is called, then answers them
// with `answer` (a record the way the runtime answers: {result} or {error}).
async function holdCalls(page, method, answer) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const held = [];
  const answered = [];
  await page.route('**/__zuvo/call', (route) => {
    if (route.request().postDataJSON()?.method !== method) return route.continue();
    const done = released.then(() => (answer
      ? route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) })
      : route.continue()));
    held.push(route);
    answered.push(done);
    return done;
  });
  return {
    held,
    async release() {
      release();
      await Promise.all(answered);
      await page.unroute('**/__zuvo/call');
    },
  };
}

test('Enter after a click on the update pill opens no second dialog', async () => {
  await customerShell.emit('update', { version: '2.0.0', notes: '', manual: false });
  const pill = customer.locator('.update-pill[data-update]');
  await pill.waitFor();
  const restart = await holdCalls(customer, 'RestartToUpdate', { error: 'อัปเดตไม่ได้ (ทดสอบ)' });
  await pill.click();
  await customer.locator('#modals .modal .update-mark').waitFor();
  await customer.keyboard.press('Enter');
  await customer.keyboard.press('Space');
  await customer.waitForTimeout(300);
  assert.equal(await customer.locator('#modals .modal').count(), 1);
  assert.equal(restart.held.length, 1);
  assert.equal(await customer.evaluate(() => document.activeElement.closest('.modal') !== null), true, 'the dialog holds the focus');
  await restart.release();
  await customer.locator('#toasts .toast.error', { hasText: 'อัปเดตไม่ได้ (ทดสอบ)' }).waitFor();
  await customer.locator('.modal-wrap').waitFor({ state: 'detached' });
  await customerShell.emit('update', null);
  await pill.waitFor({ state: 'detached' });
});

test('the version button checks by hand and comes back whatever the answer', async () => {
  const ver = customer.locator('.ver[data-check]');
  const version = (await pageState(customer)).info.version;
  const before = (await toastTexts(customer)).length;
  await ver.click();
  await until(async () => (await toastTexts(customer)).length > before, { what: 'a toast after checking' });
  await customer.waitForFunction(() => !document.querySelector('.ver').disabled);
  assert.equal(await ver.textContent(), `Zuvo ${version}`);
});

test('an order approved in the store moves the customer to the library with the game pointed at; a rejection says why', async () => {
  const games = (await customer.evaluate(() => window.zuvo.call('Request', ['GET', '/api/games', null]))).games;
  const [first, second] = games.filter((g) => g.price_lifetime > 0 && !g.license && g.pending_order);
  assert.ok(first, 'the order from the first test still waits');
  const rejected = second ?? games.find((g) => g.price_lifetime > 0 && !g.license && !g.pending_order);

  // Reopening the launcher enters the shop, which watches the orders that wait.
  await customer.reload();
  await customer.locator('.shell').waitFor();
  // An order sent while signed in is watched from the checkout.
  const sent = await order(customer, rejected.id);
  await pageCall(customer, 'app', 'watchOrder', sent);
  await customer.click('[data-nav=orders]');

  const pending = (await api(store, '/api/admin/orders?status=pending', { token: ownerToken })).body.orders;
  const reject = pending.find((o) => o.game_id === rejected.id);
  const approve = pending.find((o) => o.game_id === first.id);
  assert.equal((await api(store, `/api/admin/orders/${reject.id}/reject`, { token: ownerToken, body: { note: 'สลิปไม่ชัด' } })).status, 200);
  await customer.locator('#toasts .toast.error', { hasText: `คำสั่งซื้อ ${rejected.title} ไม่ผ่าน: สลิปไม่ชัด` }).waitFor({ timeout: 30_000 });
  assert.deepEqual(await customer.locator('.nav.on').evaluateAll((b) => b.map((x) => x.dataset.nav)), ['orders']);

  assert.equal((await api(store, `/api/admin/orders/${approve.id}/approve`, { token: ownerToken, method: 'POST' })).status, 200);
  await customer.locator('#toasts .toast.ok', { hasText: `อนุมัติแล้ว ${first.title} อยู่ในคลังเกมแล้ว กดติดตั้งได้เลย` }).waitFor({ timeout: 30_000 });
  await customer.locator('[data-nav=library].on').waitFor();
  const state = await pageState(customer);
  assert.equal(state.page, 'library');
  assert.equal(state.params.highlight, first.id);
  assert.deepEqual(customerErrors, []);
});

test('signing out drops the watch: no word about a watched order, and no more polling', async () => {
  const games = (await customer.evaluate(() => window.zuvo.call('Request', ['GET', '/api/games', null]))).games;
  const game = games.find((g) => g.price_lifetime > 0 && !g.license && !g.pending_order);
  const sent = await order(customer, game.id);
  await pageCall(customer, 'app', 'watchOrder', sent);
  await customer.click('[data-logout]');
  await customer.locator('.auth [data-google]').waitFor();
  const callsAtSignOut = customerCalls.length;
  await customer.evaluate(() => {
    window.toastsAfterSignOut = [];
    new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => window.toastsAfterSignOut.push(n.textContent))))
      .observe(document.querySelector('#toasts'), { childList: true });
  });

  assert.equal((await api(store, `/api/admin/orders/${sent.id}/approve`, { token: ownerToken, method: 'POST' })).status, 200);
  await customer.waitForTimeout(9000); // one whole poll interval
  const polls = customerCalls.slice(callsAtSignOut).filter((c) => c.method === 'Request' && c.args[1] === '/api/orders');
  assert.deepEqual(polls, []);
  assert.deepEqual(await customer.evaluate(() => window.toastsAfterSignOut), []);
});

test('a sign-out while the order watch reloads the games: nothing about the orders follows', async () => {
  const games = (await owner.evaluate(() => window.zuvo.call('Request', ['GET', '/api/games', null]))).games;
  const paid = games.filter((g) => g.price_lifetime > 0 && !g.license && !g.pending_order);
  assert.ok(paid.length >= 2);
  const sent = [await order(owner, paid[0].id), await order(owner, paid[1].id)];
  for (const o of sent) await pageCall(owner, 'app', 'watchOrder', o);

  // Both orders are decided before the next poll; the poll's game reload for the first
  // waits until the owner has signed out.
  const installed = await holdCalls(owner, 'Installed');
  for (const o of sent) {
    assert.equal((await api(store, `/api/admin/orders/${o.id}/approve`, { token: ownerToken, method: 'POST' })).status, 200);
  }
  await until(() => installed.held.length > 0, { timeout: 20_000, what: 'the watch to reload the games' });
  await owner.click('[data-logout]');
  await owner.locator('.auth [data-google]').waitFor();
  await owner.evaluate(() => {
    window.toastsAfterSignOut = [];
    new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => window.toastsAfterSignOut.push(n.textContent))))
      .observe(document.querySelector('#toasts'), { childList: true });
  });
  await installed.release();
  await owner.waitForTimeout(1000);

  assert.deepEqual(await owner.evaluate(() => window.toastsAfterSignOut), []);
  const state = await pageState(owner);
  assert.equal(state.user, null);
  assert.deepEqual(state.games, []);
  assert.notEqual(state.page, 'library');
  assert.equal(await owner.locator('.auth [data-google]').count(), 1);
});
