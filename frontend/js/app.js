// Page shell: boot, the page state, the sidebar and page drawing, task events, the update
// pill; the sign-in screen, entering the shop, the order watch and signing out.
import { $, $$, api, bridge, confetti, errText, esc, icons, modal, plainDirection, toast } from './ui.js';
import { renderAdmin } from './admin.js';
import { initial, renderGame, renderStore } from './store.js';
import { renderLibrary, renderOrders } from './library.js';
import { renderSettings } from './settings.js';
import { amountText, loadDownloads, renderDownloads, sideDownloadsHTML, speedText, startDownloadEvents, timeLeftText, wireSideDownloads } from './downloads.js';

// ---------------------------------------------------------------- page state

export const state = {
  info: { version: '', platform: 'mac', server: '' },
  config: { store_name: 'Zuvo' },
  user: null,
  games: [],
  installed: {},
  paused: {}, // downloads waiting to be continued, by game id: {done, total}
  tasks: {},
  downloads: { order: [], running: [], parallel: 1, speed_limit: 0 }, // the game download queue
  page: 'store',
  params: {},
  pendingCount: 0,
  update: null,
  offline: false, // the library shows the games kept from the last list: the store is out of reach
};

let lastPageKey = '';
// Counts sign-outs: work begun while signed in checks it before showing anything.
let signOuts = 0;
let enterTimer = 0;
const listeners = new Set();
let pendingTimer = 0;

export const pages = {
  store: { title: 'ร้านค้า', icon: 'store', render: renderStore },
  game: { title: '', icon: '', render: renderGame, parent: 'store' },
  library: { title: 'คลังเกม', icon: 'library', render: renderLibrary },
  downloads: { title: 'ดาวน์โหลด', icon: 'download', render: renderDownloads },
  orders: { title: 'คำสั่งซื้อ', icon: 'orders', render: renderOrders },
  admin: { title: 'หลังร้าน', icon: 'admin', render: renderAdmin, admin: true },
  // Reached from the library's head (no side bar entry): where games go on this computer.
  settings: { title: '', icon: '', render: renderSettings, parent: 'library' },
};

// ---------------------------------------------------------------- small helpers

export function imgURL(id) {
  return `${state.info.server}/api/img/${id}`;
}

export function isAdmin() {
  return state.user?.role === 'admin';
}

// `kept`: when the store can't be reached, the list kept from its last answer will do (the
// library's games on this computer); elsewhere a failure stays a failure.
export async function loadGames(kept = false) {
  const session = signOuts;
  const [answer, installed] = await Promise.all([kept ? gameList() : api('GET', '/api/games'), bridge().Installed()]);
  if (session !== signOuts) return; // the list belongs to whoever signed out meanwhile
  state.games = answer?.games || [];
  state.installed = installed || {};
}

async function gameList() {
  try {
    const answer = await api('GET', '/api/games');
    state.offline = false;
    return answer;
  } catch (e) {
    const kept = await bridge().OfflineLibrary().catch(() => null);
    if (!kept?.games) throw e;
    goOffline();
    return kept.games;
  }
}

// ---------------------------------------------------------------- without the store

let reconnectTimer = 0;

function goOffline() {
  state.offline = true;
  if (!reconnectTimer) reconnectTimer = setInterval(reconnect, 10000);
}

// While the store is out of reach, ask it again now and then; once it answers, the page
// that was drawn without it is drawn again, whole.
async function reconnect() {
  const session = signOuts;
  let config;
  let user;
  try {
    config = (await api('GET', '/api/config')) || {};
    user = await bridge().Me();
  } catch {
    return;
  }
  clearInterval(reconnectTimer);
  reconnectTimer = 0;
  if (session !== signOuts || !state.user) return;
  state.offline = false;
  state.config = config;
  document.title = config.store_name || 'Zuvo';
  if (!user) {
    // the store no longer knows this sign-in
    logout();
    return;
  }
  state.user = user;
  if (state.page === 'library') render();
}

export async function refreshPending() {
  if (!isAdmin()) return;
  try {
    const stats = await api('GET', '/api/admin/stats');
    showPendingCount(stats?.pending_orders || 0);
  } catch {
    // the badges keep the last count
  }
}

// The count of slips waiting, on the side bar's badge and on the back office's tab.
export function showPendingCount(count) {
  state.pendingCount = count;
  const badge = $('[data-nav="admin"] .badge');
  if (badge) {
    badge.textContent = count;
    badge.hidden = !count;
  }
  const tab = $('.subtabs [data-tab="orders"]');
  if (!tab) return;
  let tabBadge = $('.badge', tab);
  if (!count) {
    if (tabBadge) {
      tabBadge.remove();
      tab.normalize();
      tab.lastChild.textContent = tab.lastChild.textContent.trimEnd();
    }
    return;
  }
  if (!tabBadge) {
    tab.insertAdjacentHTML('beforeend', ' <i class="badge"></i>');
    tabBadge = $('.badge', tab);
  }
  if (tabBadge.textContent !== String(count)) tabBadge.textContent = count;
}

export function nav(page, params = {}) {
  state.page = page;
  state.params = params;
  return render();
}

const staggered = '.feature, .card, .lib-row, .table .tr, .slip-card, .panel, .empty, .options .option';

export function stagger(el) {
  $$(staggered, el).forEach((box, i) => box.style.setProperty('--i', Math.min(i, 14)));
}

// ---------------------------------------------------------------- drawing

export function render() {
  const app = $('#app');
  if (!state.user) {
    renderAuth(app);
    return Promise.resolve();
  }
  if (!$('.shell', app)) drawShell(app);
  // The owner's pages are drawn for the owner only, whoever asks for them.
  if (pages[state.page]?.admin && !isAdmin()) state.page = 'store';
  const page = pages[state.page] || pages.store;

  const current = page.parent || state.page;
  let on = null;
  for (const button of $$('[data-nav]', app)) {
    button.classList.toggle('on', button.dataset.nav === current);
    if (button.dataset.nav === current) on = button;
  }
  const pill = $('.nav-pill', app);
  pill.style.opacity = on ? '1' : '0';
  if (on) pill.style.transform = `translateY(${on.offsetTop}px)`;

  return drawPage(page);
}

export function drawShell(app) {
  const user = state.user;
  const buttons = Object.entries(pages)
    .filter(([, p]) => p.icon && (!p.admin || isAdmin()))
    .map(([key, p]) => {
      const queued = state.downloads.order?.length || 0;
      const badge = key === 'admin'
        ? `<i class="badge"${state.pendingCount ? '' : ' hidden'}>${state.pendingCount}</i>`
        : key === 'downloads' && queued ? `<i class="badge">${queued}</i>` : '';
      return `<button type="button" class="nav" data-nav="${key}">${icons[p.icon]}<span>${p.title}</span>${badge}</button>`;
    })
    .join('');
  app.innerHTML = `<div class="shell">
  <aside class="side">
    <div class="drag-strip"></div>
    <div class="brand">${icons.mark}<span class="one-line">${esc(state.config.store_name || 'Zuvo')}</span></div>
    <nav><div class="nav-pill"></div>${buttons}</nav>
    ${sideDownloadsHTML()}
    <div class="update-slot"></div>
    <div class="me">
      <div class="avatar">${esc(initial(user.name) || '?')}</div>
      <div class="who"><b>${esc(user.name)}</b><small>${esc(user.email)}</small></div>
      <button type="button" class="icon-btn" data-logout title="ออกจากระบบ">${icons.logout}</button>
    </div>
    <button type="button" class="ver" data-check title="ตรวจหาเวอร์ชันใหม่">Zuvo ${esc(state.info.version)}</button>
  </aside>
  <main class="main"><div class="drag-strip"></div><div class="page" id="page"></div></main>
</div>`;
  for (const button of $$('[data-nav]', app)) button.addEventListener('click', () => nav(button.dataset.nav));
  $('[data-logout]', app).addEventListener('click', logout);
  const ver = $('[data-check]', app);
  ver.addEventListener('click', () => checkUpdate(ver));
  wireSideDownloads(app);
  paintUpdate();
}

async function drawPage(page) {
  const el = $('#page');
  const params = state.params || {};
  const key = [state.page, params.tab, params.id, params.edit, params.status].map((v) => v ?? '').join('|');
  if (key !== lastPageKey) {
    lastPageKey = key;
    el.style.scrollBehavior = 'auto'; // jump, don't glide, to the top of a new page
    el.scrollTop = 0;
    el.style.scrollBehavior = '';
    el.classList.remove('enter');
    void el.offsetWidth; // let the style see the page without `enter` before it comes back
    el.classList.add('enter');
    clearTimeout(enterTimer);
    enterTimer = setTimeout(() => el.classList.remove('enter'), 1400);
  }
  try {
    await page.render(el, params);
    stagger(el);
  } catch (e) {
    // Without the store the games on this computer still work: the way there is offered.
    const toLibrary = state.offline && state.page !== 'library'
      ? `<button type="button" class="btn primary" data-nav-library>${icons.library}ไปที่คลังเกม</button>` : '';
    el.innerHTML = `<div class="empty"><p>${esc(errText(e))}</p><div class="row gap">${toLibrary}<button type="button" class="btn" id="retry">${icons.refresh}ลองใหม่</button></div></div>`;
    $('#retry', el).addEventListener('click', () => render());
    $('[data-nav-library]', el)?.addEventListener('click', () => nav('library'));
  }
}

// ---------------------------------------------------------------- task events

const phaseWords = new Map([
  ['download', 'กำลังโหลด'],
  ['retry', 'รอลองโหลดต่อ'],
  ['compare', 'กำลังดูไฟล์ที่มีในเครื่อง'],
  ['queued', 'รอคิว'],
  ['extract', 'กำลังติดตั้ง'],
  ['verify', 'กำลังตรวจสอบไฟล์'],
  ['move', 'กำลังย้ายเกม'],
  ['pack', 'กำลังแพ็กไฟล์'],
  ['send', 'กำลังอัปโหลด'],
  ['mac', 'เริ่มอัปโหลด'],
  ['win', 'เริ่มอัปโหลด'],
]);

export function onTask(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function handleTask(t) {
  const key = `${t.kind}:${t.id}`;
  if (t.finished) delete state.tasks[key];
  else state.tasks[key] = t;
  for (const el of $$(`[data-task="${CSS.escape(key)}"]`)) paintTask(el, t);
  for (const listener of [...listeners]) {
    // A listener that throws must not keep the later ones from hearing the event.
    try {
      listener(t);
    } catch (e) {
      console.error(e);
    }
  }
}

export function paintTask(el, t) {
  const percent = t.total > 0 ? Math.round(Math.min(100, (t.done / t.total) * 100)) : null;
  const bar = $('.bar i', el);
  if (bar) bar.style.width = `${percent ?? (t.finished ? 100 : 8)}%`;
  const label = $('.task-label', el);
  if (label) {
    // A download waiting to retry says so in the native side's words (note).
    label.textContent = t.finished
      ? ''
      : t.note
        ? `${t.note}${percent === null ? '' : ` · ${percent}%`}`
        : `${phaseWords.get(t.phase) ?? 'กำลังทำงาน'} ${percent === null ? '…' : percent + '%'}`;
  }
  // The downloads page's figures: how much of how much, the speed and the time left.
  const amount = $('.task-amount', el);
  if (amount) amount.textContent = t.finished || t.phase === 'extract' ? '' : amountText(t.done, t.total);
  const speed = $('.task-speed', el);
  if (speed) speed.textContent = t.phase === 'download' ? speedText(t.speed) : '';
  const left = $('.task-left', el);
  if (left) left.textContent = t.phase === 'download' ? timeLeftText(t.seconds_left) : '';
}

// ---------------------------------------------------------------- launcher update

export function paintUpdate() {
  const slot = $('.update-slot');
  if (!slot) return;
  const u = state.update;
  if (!u) {
    slot.innerHTML = '';
    return;
  }
  const version = `${u.version}${Boolean(u.manual)}`;
  if (slot.dataset.version === version && slot.firstElementChild) return;
  slot.dataset.version = version;
  slot.innerHTML = `<button type="button" class="update-pill" data-update>
    <span class="up-ico">${icons.download}</span>
    <span class="up-text"><b>Zuvo ${esc(u.version)} มาแล้ว</b><small>${u.manual ? 'กดเพื่อดาวน์โหลดจากเว็บ' : 'กดเพื่ออัปเดตเลย'}</small></span>
  </button>`;
  $('[data-update]', slot).addEventListener('click', applyUpdate);
}

let updating = false; // the update dialog is up; further presses wait for its outcome

export async function applyUpdate() {
  const u = state.update;
  if (!u || updating) return;
  if (u.manual) {
    bridge().OpenURL(state.info.server).catch(() => {});
    return;
  }
  if (Object.keys(state.tasks).length) {
    toast('รอให้โหลดหรืออัปโหลดเกมเสร็จก่อน แล้วค่อยอัปเดต', 'error');
    return;
  }
  updating = true;
  const dialog = modal(`<div class="sent">
    <div class="update-mark">${icons.mark}</div>
    <h3>กำลังอัปเดตเป็น Zuvo ${esc(u.version)}</h3>
    ${u.notes ? `<p class="muted">${esc(u.notes)}</p>` : ''}
    <p class="muted small">แอพจะปิดแล้วเปิดขึ้นมาใหม่เอง</p>
    <div class="spinner"></div>
  </div>`);
  try {
    await bridge().RestartToUpdate();
  } catch (e) {
    updating = false;
    dialog.close();
    toast(e, 'error');
  }
}

export async function checkUpdate(button) {
  if (button.disabled) return;
  button.disabled = true;
  button.textContent = 'กำลังตรวจ…';
  try {
    state.update = await bridge().CheckForUpdate();
    paintUpdate();
    toast(state.update ? `เจอ Zuvo ${state.update.version} กดปุ่มด้านบนเพื่ออัปเดต` : 'ใช้เวอร์ชันล่าสุดอยู่แล้ว', 'ok');
  } catch (e) {
    toast(e, 'error');
  } finally {
    button.disabled = false;
    button.textContent = `Zuvo ${state.info.version}`;
  }
}

// ---------------------------------------------------------------- sign-in screen

// Google's "G", four colours, as the sign-in branding asks.
const googleMark = '<svg class="g-logo" viewBox="0 0 48 48" aria-hidden="true">'
  + '<path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"/>'
  + '<path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"/>'
  + '<path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"/>'
  + '<path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"/>'
  + '</svg>';

export function renderAuth(root) {
  const config = state.config;
  const note = config.google
    ? 'ใช้บัญชี Gmail ของคุณ ไม่ต้องตั้งรหัสผ่าน<br>เข้าครั้งแรกจะสมัครให้อัตโนมัติ'
    : 'ร้านกำลังเปิดระบบเข้าสู่ระบบ อีกสักครู่ลองกดใหม่';
  root.innerHTML = `<div class="auth">
  <div class="drag-strip"></div>
  <div class="auth-card">
    <div class="auth-title" role="img" aria-label="${esc(config.store_name || 'Zuvo')}">${icons.mark}</div>
    <button type="button" class="btn block google" data-google>${googleMark}<span>เข้าสู่ระบบด้วย Google</span></button>
    <p class="muted small center auth-note">${note}</p>
    ${config.contact ? `<p class="muted small center auth-foot">มีปัญหา ติดต่อ ${esc(config.contact)}</p>` : ''}
  </div>
</div>`;
  $('[data-google]', root).addEventListener('click', signInClicked);
}

let signingIn = false; // one sign-in attempt at a time; presses meanwhile are ignored

async function oneSignIn(attempt) {
  if (signingIn) return;
  signingIn = true;
  try {
    await attempt();
  } finally {
    signingIn = false;
  }
}

function signInClicked() {
  return oneSignIn(async () => {
    if (!state.config.google) {
      try {
        state.config = (await api('GET', '/api/config')) || {};
      } catch {
        // an unreachable store counts as sign-in still switched off
      }
      if (!state.config.google) {
        toast('ร้านยังไม่ได้เปิดเข้าสู่ระบบด้วย Google', 'error');
        return;
      }
    }
    await attemptGoogleLogin();
  });
}

export function googleLogin() {
  return oneSignIn(attemptGoogleLogin);
}

async function attemptGoogleLogin() {
  const dialog = modal(`<div class="sent">
    <div class="google-wait">${googleMark}</div>
    <h3>เลือกบัญชี Google ในเบราว์เซอร์</h3>
    <p class="muted">เปิดหน้า Google ให้แล้ว เลือกบัญชีเสร็จแล้วแอพจะเข้าสู่ระบบให้เอง</p>
    <div class="spinner"></div>
    <div class="modal-actions center"><button type="button" class="btn ghost" data-close>ยกเลิก</button></div>
  </div>`, { onClose: () => bridge().CancelGoogleLogin().catch(() => {}) });
  try {
    state.user = await bridge().GoogleLogin();
  } catch (e) {
    dialog.close();
    if (errText(e) !== 'cancelled') toast(e, 'error');
    return;
  }
  dialog.close();
  enter();
}

export function enter(page = 'store') {
  lastPageKey = '';
  state.page = page;
  state.params = {};
  render();
  refreshPending();
  loadDownloads();
  api('GET', '/api/orders')
    .then((answer) => {
      for (const order of answer?.orders || []) {
        if (order.status === 'pending') watchOrder(order);
      }
    })
    .catch(() => {});
}

export async function logout() {
  signOuts++;
  watched.clear();
  try {
    await bridge().Logout();
  } catch {
    // signing out never fails on the native side; a missing method changes nothing here
  }
  state.user = null;
  state.games = [];
  return render();
}

// ---------------------------------------------------------------- order watch

const watched = new Map(); // order id -> title shown for it
let watchTimer = 0;

export function watchOrder(order) {
  watched.set(order.id, plainDirection(order.game_title || order.game_id));
  if (!watchTimer) watchTimer = setInterval(pollOrders, 8000);
}

async function pollOrders() {
  if (!state.user || watched.size === 0) {
    clearInterval(watchTimer);
    watchTimer = 0;
    return;
  }
  // Nothing about orders follows a sign-out, also when it comes while this poll waits.
  const session = signOuts;
  const signedOut = () => session !== signOuts;
  let answer;
  try {
    answer = await api('GET', '/api/orders');
  } catch {
    return;
  }
  if (signedOut()) return;
  // Take every decided order out of the watch before waiting on anything, so a poll that
  // overlaps this one can't report the same order again.
  const decided = [];
  for (const order of answer?.orders || []) {
    if (!watched.has(order.id) || order.status === 'pending') continue;
    decided.push([order, watched.get(order.id)]);
    watched.delete(order.id);
  }
  for (const [order, title] of decided) {
    if (signedOut()) return;
    if (order.status === 'approved') {
      toast(`อนุมัติแล้ว ${title} อยู่ในคลังเกมแล้ว กดติดตั้งได้เลย`, 'ok');
      confetti();
      try {
        await loadGames();
      } catch {
        // the library shows what it can; the next visit loads again
      }
      if (signedOut()) return;
      nav('library', { highlight: order.game_id });
    } else {
      toast(`คำสั่งซื้อ ${title} ไม่ผ่าน${order.note ? ': ' + order.note : ''}`, 'error');
      if (['orders', 'game', 'store'].includes(state.page)) render();
    }
  }
}

// ---------------------------------------------------------------- boot

async function boot() {
  const app = $('#app');
  app.innerHTML = '<div class="boot"><div class="spinner"></div></div>';
  let kept = null;
  try {
    state.info = await bridge().Info();
    try {
      state.config = (await api('GET', '/api/config')) || {};
    } catch (e) {
      // Signed in before: the library of games on this computer works without the store.
      kept = await bridge().OfflineLibrary().catch(() => null);
      if (!kept?.user) throw e;
      state.config = kept.config || {};
    }
  } catch (e) {
    app.innerHTML = `<div class="boot"><div class="empty">
      <h3>ต่อร้านไม่ได้</h3>
      <p>${esc(errText(e))}</p>
      <button type="button" class="btn primary" id="retry">${icons.refresh}ลองใหม่</button>
    </div></div>`;
    $('#retry', app).addEventListener('click', boot);
    return;
  }
  document.title = state.config?.store_name || 'Zuvo';
  if (kept) {
    state.user = kept.user;
  } else {
    try {
      state.user = await bridge().Me();
    } catch {
      // a store that stops answering now keeps the person signed in, with their library
      kept = await bridge().OfflineLibrary().catch(() => null);
      state.user = kept?.user || null;
    }
  }
  if (state.user) enter(kept ? 'library' : 'store');
  else render();

  bridge().UpdateInfo().then((u) => {
    if (u) {
      state.update = u;
      paintUpdate();
    }
  }, () => {});

  if (!pendingTimer) pendingTimer = setInterval(refreshPending, 60000);
}

function start() {
  const windows = /win/i.test(navigator.platform) || /windows/i.test(navigator.userAgent);
  document.body.classList.add(windows ? 'win' : 'mac');

  if (window.zuvo && window.zuvo.on) {
    window.zuvo.on('task', handleTask);
    window.zuvo.on('update', (u) => {
      state.update = u;
      paintUpdate();
    });
  }
  startDownloadEvents();

  document.addEventListener('load', (e) => {
    if (e.target.tagName === 'IMG') e.target.classList.add('loaded');
  }, true);

  boot();
}

start();
