// Game downloads as the player follows them: the side bar's count and overall progress on
// every page, and the downloads page (running, waiting and paused downloads, with pause,
// continue, cancel and move to the top, and the queue's two settings).
import { $, $$, bridge, esc, icons, plainDirection, size, toast, titleHTML } from './ui.js';
import { loadGames, nav, onTask, paintTask, state } from './app.js';
import { cover, leftMeanwhile } from './store.js';

const own = (map, key) => Object.prototype.hasOwnProperty.call(map || {}, key);
const taskKey = (id) => `install:${id}`;
const MiB = 1024 * 1024;

// ---------------------------------------------------------------- figures

// "45.2 จาก 120 MB": megabytes as the library's sizes count them.
export function amountText(done, total) {
  const whole = total > 100 * MiB || done > 100 * MiB;
  const mb = (bytes) => (Math.max(0, Number(bytes) || 0) / MiB).toLocaleString('th-TH', {
    minimumFractionDigits: whole ? 0 : 1,
    maximumFractionDigits: whole ? 0 : 1,
  });
  return total > 0 ? `${mb(done)} จาก ${mb(total)} MB` : `${mb(done)} MB`;
}

// "850 KB/s", "1.4 MB/s"
export function speedText(bytesPerSecond) {
  const speed = Number(bytesPerSecond) || 0;
  if (speed <= 0) return '';
  if (speed < MiB) return `${Math.max(1, Math.round(speed / 1024))} KB/s`;
  return `${(speed / MiB).toFixed(1)} MB/s`;
}

// The time left in steps a person reads without it flickering: 5 seconds under a minute,
// whole minutes under an hour.
export function timeLeftText(seconds) {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s < 0) return '';
  if (s <= 55) return `เหลืออีก ${Math.max(5, Math.ceil(s / 5) * 5)} วินาที`;
  const minutes = Math.ceil(s / 60);
  if (minutes < 60) return `เหลืออีก ${minutes} นาที`;
  const hours = Math.floor(minutes / 60);
  return `เหลืออีก ${hours} ชม.${minutes % 60 ? ` ${minutes % 60} นาที` : ''}`;
}

// ---------------------------------------------------------------- the queue as the pages know it

export function queueOf() {
  const d = state.downloads || {};
  const running = new Set(d.running || []);
  return (d.order || []).map((id) => ({ id, running: running.has(id) }));
}

function gameOf(id) {
  return state.games.find((g) => g.id === id) || null;
}

function titleOf(id) {
  const game = gameOf(id);
  return game ? plainDirection(game.title) : id;
}

// Bytes of one queued download so far and in all: its task's, or the build's size while it
// has not started.
function amounts(id) {
  const t = own(state.tasks, taskKey(id)) ? state.tasks[taskKey(id)] : null;
  const buildSize = Number(gameOf(id)?.builds?.[state.info.platform]?.size) || 0;
  const total = t && t.total > 0 ? t.total : buildSize;
  return { done: Math.min(Number(t?.done) || 0, total || Infinity), total };
}

export async function loadDownloads() {
  try {
    state.downloads = (await bridge().Downloads()) || state.downloads;
  } catch {
    // the side bar keeps what the events told it
  }
  paintSideDownloads();
}

// ---------------------------------------------------------------- side bar

export function paintSideDownloads() {
  const slot = $('.dl-slot');
  const queue = queueOf();
  // The count beside the side bar's entry, there only while something is queued.
  const button = $('[data-nav="downloads"]');
  let badge = button && $('.badge', button);
  if (button && queue.length && !badge) {
    button.insertAdjacentHTML('beforeend', '<i class="badge"></i>');
    badge = $('.badge', button);
  }
  if (badge && !queue.length) badge.remove();
  else if (badge && badge.textContent !== String(queue.length)) badge.textContent = queue.length;
  if (!slot) return;
  if (!queue.length) {
    slot.hidden = true;
    return;
  }
  const running = queue.filter((q) => q.running).length;
  const waiting = queue.length - running;
  let done = 0;
  let total = 0;
  for (const q of queue) {
    const a = amounts(q.id);
    done += a.done;
    total += a.total;
  }
  const percent = total > 0 ? Math.floor(Math.min(100, (done / total) * 100)) : 0;
  const words = [running ? `กำลังโหลด ${running}` : '', waiting ? `รอคิว ${waiting}` : ''].filter(Boolean).join(' · ');
  slot.hidden = false;
  $('.dl-words', slot).textContent = words;
  $('.dl-percent', slot).textContent = total > 0 ? `${percent}%` : '';
  $('.bar i', slot).style.width = `${percent}%`;
  slot.setAttribute('aria-label', `ดาวน์โหลด ${words} ${total > 0 ? `${percent}%` : ''}`.trim());
}

export function sideDownloadsHTML() {
  return `<button type="button" class="dl-slot" data-dl-side hidden>
    <span class="dl-line"><span class="dl-words"></span><b class="dl-percent"></b></span>
    <span class="bar"><i></i></span>
  </button>`;
}

export function wireSideDownloads(root) {
  $('[data-dl-side]', root)?.addEventListener('click', () => nav('downloads'));
  paintSideDownloads();
}

// ---------------------------------------------------------------- events on every page

let finishTimer = 0;
const followed = new Set(); // games whose download this page saw under way

// The last word on a download, on whatever page is open, naming the game. When the window
// is not in front the native side also tells the desktop (a notification, the taskbar).
function finished(t) {
  const title = titleOf(t.id);
  if (t.paused) {
    toast('หยุดโหลดไว้แล้ว กดโหลดต่อเมื่อพร้อม', 'ok');
  } else if (t.cancelled) {
    toast(`ยกเลิกการโหลด ${title} แล้ว`, 'ok');
  } else if (t.error) {
    toast(t.error, 'error');
  } else {
    toast(`ติดตั้ง ${title} เสร็จแล้ว กดเล่นได้เลย`, 'ok');
    bridge().NotifyInstalled(t.id, title).catch(() => {});
  }
}

export function startDownloadEvents() {
  if (window.zuvo && window.zuvo.on) {
    window.zuvo.on('downloads', (d) => {
      state.downloads = { ...state.downloads, ...d };
      paintSideDownloads();
      if (state.page === 'downloads') drawRows();
    });
    // The person clicked the desktop's word that a game is installed: its row, in the library.
    window.zuvo.on('show-game', (g) => nav('library', { highlight: g?.id }));
  }
  onTask((t) => {
    if (t.kind !== 'install') return;
    if (!t.finished) followed.add(t.id);
    else if (followed.delete(t.id)) finished(t);
    paintSideDownloads();
    if (state.page !== 'downloads') return;
    if (t.finished) {
      // the paused list changes with the last event; draw once when things settle
      clearTimeout(finishTimer);
      finishTimer = setTimeout(() => { if (state.page === 'downloads') refreshPaused(); }, 150);
    } else if (!$(`[data-dl-row="${CSS.escape(t.id)}"] [data-task]`)) {
      drawRows();
    }
  });
}

// ---------------------------------------------------------------- downloads page

let pageList = null;

function rowHTML(id, kind, position) {
  const game = gameOf(id);
  const title = game ? titleHTML(game.title) : esc(id);
  const pic = game ? cover(game, 'thumb') : '<div class="thumb"></div>';
  const eid = esc(id);
  let status;
  let actions;
  if (kind === 'running') {
    status = `<div class="task dl-task" data-task="${esc(taskKey(id))}"><div class="bar"><i></i></div>`
      + '<span class="dl-facts"><span class="task-amount"></span><span class="task-speed"></span><span class="task-left"></span></span>'
      + '<span class="task-label"></span></div>';
    actions = `<button type="button" class="btn small" data-dl-pause="${eid}">${icons.pause || ''}หยุดชั่วคราว</button>`
      + `<button type="button" class="btn ghost small" data-dl-cancel="${eid}">ยกเลิก</button>`;
  } else if (kind === 'waiting') {
    const a = amounts(id);
    status = `<div class="small muted">รอคิว ลำดับที่ ${position}${a.total ? ` · ${esc(amountText(a.done, a.total))}` : ''}</div>`;
    actions = (position > 1 ? `<button type="button" class="btn small" data-dl-top="${eid}">ขึ้นไปอันดับแรก</button>` : '')
      + `<button type="button" class="btn ghost small" data-dl-cancel="${eid}">ยกเลิก</button>`;
  } else {
    const p = state.paused[id];
    status = `<div class="small muted">หยุดไว้ · ${esc(amountText(p.done, p.total))}</div>`;
    actions = `<button type="button" class="btn primary small" data-dl-continue="${eid}">${icons.download}โหลดต่อ</button>`
      + `<button type="button" class="btn ghost small" data-dl-cancel="${eid}">ยกเลิก</button>`;
  }
  return `<div class="lib-row dl-row" data-dl-row="${eid}" data-dl-kind="${kind}">${pic}
    <div class="lib-info"><h3>${title}</h3>${status}</div>
    <div class="lib-actions">${actions}</div></div>`;
}

function drawRows() {
  if (!pageList?.isConnected) return;
  const queue = queueOf();
  const queued = new Set(queue.map((q) => q.id));
  const paused = Object.keys(state.paused || {}).filter((id) => !queued.has(id));
  let waitingPosition = 0;
  const rows = queue.map((q) => rowHTML(q.id, q.running ? 'running' : 'waiting', q.running ? 0 : ++waitingPosition));
  const pausedRows = paused.map((id) => rowHTML(id, 'paused', 0));
  pageList.innerHTML = rows.length || pausedRows.length
    ? `${rows.length ? `<div class="list">${rows.join('')}</div>` : ''}`
      + `${pausedRows.length ? `<h3 class="dl-section">หยุดไว้</h3><div class="list">${pausedRows.join('')}</div>` : ''}`
    : `<div class="empty"><h3>ไม่มีเกมที่กำลังโหลด</h3><p>กดติดตั้งหรืออัปเดตเกมในคลังเกม แล้วติดตามการโหลดได้ที่นี่</p>
      <button type="button" class="btn primary" data-dl-library>${icons.library}ไปที่คลังเกม</button></div>`;
  for (const box of $$('[data-task]', pageList)) {
    const t = state.tasks[box.dataset.task];
    if (t) paintTask(box, t);
  }
  $('[data-dl-library]', pageList)?.addEventListener('click', () => nav('library'));
  for (const b of $$('[data-dl-pause]', pageList)) b.addEventListener('click', () => act(b, () => bridge().PauseInstall(b.dataset.dlPause)));
  for (const b of $$('[data-dl-cancel]', pageList)) b.addEventListener('click', () => cancel(b));
  for (const b of $$('[data-dl-top]', pageList)) b.addEventListener('click', () => act(b, () => bridge().MoveDownloadToTop(b.dataset.dlTop)));
  for (const b of $$('[data-dl-continue]', pageList)) {
    b.addEventListener('click', () => act(b, async () => {
      await bridge().Install(b.dataset.dlContinue);
      delete state.paused[b.dataset.dlContinue];
      drawRows();
    }));
  }
}

async function act(button, work) {
  if (button.disabled) return;
  button.disabled = true;
  try {
    await work();
  } catch (e) {
    toast(e, 'error');
    button.disabled = false;
  }
}

function cancel(button) {
  const id = button.dataset.dlCancel;
  return act(button, async () => {
    await bridge().CancelDownload(id);
    if (own(state.paused, id)) {
      delete state.paused[id];
      drawRows();
      toast(`ยกเลิกการโหลด ${titleOf(id)} แล้ว`, 'ok');
    }
  });
}

async function refreshPaused() {
  try {
    state.paused = (await bridge().PausedInstalls()) || {};
  } catch {
    state.paused = {};
  }
  await loadDownloads();
  drawRows();
}

// ---------------------------------------------------------------- settings

function settingsHTML() {
  const d = state.downloads || {};
  const limit = Number(d.speed_limit) || 0;
  const inMB = limit >= 1000 * 1000 && limit % (1000 * 1000) === 0;
  const shown = limit ? (inMB ? limit / 1000000 : Math.round(limit / 1000)) : '';
  const parallel = [1, 2, 3].map((n) => `<option value="${n}"${n === (d.parallel || 1) ? ' selected' : ''}>${n} เกม</option>`).join('');
  return `<div class="panel dl-settings">
    <h3>ตั้งค่าการดาวน์โหลด</h3>
    <label class="dl-setting"><span>โหลดพร้อมกัน</span><select data-dl-parallel aria-label="โหลดพร้อมกัน">${parallel}</select></label>
    <div class="dl-setting">
      <label class="dl-check"><input type="checkbox" data-dl-limit-on${limit ? ' checked' : ''}><span>จำกัดความเร็ว</span></label>
      <input type="number" min="1" step="1" inputmode="numeric" data-dl-limit aria-label="ความเร็วสูงสุด" value="${shown}"${limit ? '' : ' disabled'}>
      <select data-dl-unit aria-label="หน่วย"${limit ? '' : ' disabled'}><option value="kb"${inMB ? '' : ' selected'}>KB/s</option><option value="mb"${inMB ? ' selected' : ''}>MB/s</option></select>
      <button type="button" class="btn small" data-dl-save>บันทึก</button>
    </div>
    <p class="small muted">ใช้ทันทีกับเกมที่กำลังโหลดอยู่ ไม่ต้องเริ่มโหลดใหม่</p>
  </div>`;
}

function wireSettings(el) {
  const on = $('[data-dl-limit-on]', el);
  const amount = $('[data-dl-limit]', el);
  const unit = $('[data-dl-unit]', el);
  const parallel = $('[data-dl-parallel]', el);
  on.addEventListener('change', () => {
    amount.disabled = !on.checked;
    unit.disabled = !on.checked;
    if (on.checked && !amount.value) amount.value = '500';
    if (!on.checked) save();
  });
  parallel.addEventListener('change', save);
  $('[data-dl-save]', el).addEventListener('click', save);
  amount.addEventListener('keydown', (e) => { if (e.key === 'Enter') save(); });

  async function save() {
    let limit = 0;
    if (on.checked) {
      const value = Number(amount.value);
      if (!Number.isFinite(value) || value <= 0) {
        toast('ใส่ความเร็วเป็นตัวเลขที่มากกว่า 0', 'error');
        return;
      }
      limit = Math.round(value * (unit.value === 'mb' ? 1000 * 1000 : 1000));
    }
    try {
      await bridge().SetDownloadSettings(Number(parallel.value), limit);
      state.downloads = { ...state.downloads, parallel: Number(parallel.value), speed_limit: limit };
      toast(limit ? `จำกัดความเร็วที่ ${amount.value} ${unit.value === 'mb' ? 'MB/s' : 'KB/s'} แล้ว` : 'บันทึกการตั้งค่าแล้ว', 'ok');
    } catch (e) {
      toast(e, 'error');
    }
  }
}

export async function renderDownloads(el, params = state.params) {
  el.innerHTML = '<div class="page-head"><h2>ดาวน์โหลด</h2></div><div class="dl-lists"><div class="spinner"></div></div>';
  const [paused] = await Promise.all([
    bridge().PausedInstalls().catch(() => ({})),
    loadDownloads(),
    state.games.length ? null : loadGames(true).catch(() => {}), // rows then show the game ids
  ]);
  if (leftMeanwhile(params)) return;
  state.paused = paused || {};
  pageList = $('.dl-lists', el);
  drawRows();
  pageList.insertAdjacentHTML('afterend', settingsHTML());
  wireSettings(el);
}
