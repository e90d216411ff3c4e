// The library (owned and installed games: install, follow, update, play, uninstall) and
// the orders page with its slips.
import { $, $$, api, ask, baht, bridge, dateTime, esc, icons, modal, plainDirection, searchKey, size, toast, titleHTML } from './ui.js';
import { loadGames, nav, onTask, paintTask, state } from './app.js';
import { cover, leftMeanwhile, longList } from './store.js';

// Game ids are plain words ("constructor" is a valid one): look maps up by own keys only.
const own = (map, key) => Object.prototype.hasOwnProperty.call(map || {}, key);
const installedOf = (id) => (own(state.installed, id) ? state.installed[id] : null);
const taskKey = (id) => `install:${id}`;
const verifyKey = (id) => `verify:${id}`;
const moveKey = (id) => `move:${id}`;

let unsubscribe = null; // removes the library's task listener
let libraryList = null; // the drawn list of rows
// What the player typed and chose above the list: kept for the session, so that the redraw
// after an install or an update leaves the list as the player arranged it.
const view = { query: '', sort: 'store' };
let diskSizes = {}; // bytes each installed game takes on this computer, by id
// When each game was last played and for how long in all, by id (PlayTimes); a game that
// runs now counts up to the moment the record was read.
let playTimes = {};
let playTimer = 0; // reads the records again while a game runs, so its sitting shows as it ends
const playPoll = 5000;

function dropListener() {
  if (unsubscribe) unsubscribe();
  unsubscribe = null;
  clearInterval(playTimer);
  playTimer = 0;
}

function entries() {
  // Without the store only what is on this computer can be used.
  if (state.offline) return state.games.filter((g) => own(state.installed, g.id));
  return state.games.filter((g) => (g.license !== undefined && g.license !== null) || own(state.installed, g.id));
}

// ---------------------------------------------------------------- rows

// Under the title: the size on disk, when last played and for how long.
function factsHTML(g) {
  const items = [];
  if (installedOf(g.id) && own(diskSizes, g.id)) items.push(`<span data-size>ใช้พื้นที่ ${size(diskSizes[g.id])}</span>`);
  items.push(...playFacts(own(playTimes, g.id) ? playTimes[g.id] : null));
  // The game's folder: shown, and moved elsewhere, while no job works on it.
  const busy = [taskKey, verifyKey, moveKey].some((key) => own(state.tasks, key(g.id)));
  if (installedOf(g.id) && !busy) {
    items.push(`<button type="button" class="link-btn" data-open-folder="${esc(g.id)}">เปิดโฟลเดอร์เกม</button>`
      + `<button type="button" class="link-btn" data-move="${esc(g.id)}">ย้ายไปโฟลเดอร์อื่น</button>`);
  }
  return items.length ? `<div class="lib-facts">${items.join('')}</div>` : '';
}

function row(g) {
  const installed = installedOf(g.id);
  const build = g.builds?.[state.info.platform];
  const key = taskKey(g.id);
  const running = own(state.tasks, key);
  const checking = own(state.tasks, verifyKey(g.id));
  const moving = own(state.tasks, moveKey(g.id));
  const owned = g.license !== undefined && g.license !== null;
  const newer = installed && build && build.version !== installed.version;
  const id = esc(g.id);

  const paused = !running && own(state.paused, g.id) ? state.paused[g.id] : null;
  const facts = factsHTML(g);
  let line = installed
    ? `ติดตั้งแล้ว v${esc(installed.version)}${newer ? ` · <b class="hl">มีเวอร์ชันใหม่ v${esc(build.version)}</b>` : ''}`
    : 'ยังไม่ได้ติดตั้ง';
  if (paused) line += ` · <span class="paused-note">${esc(pausedText(paused))}</span>`;
  const playButton = `<button type="button" class="btn play" data-play="${id}">${icons.play}เล่น</button>`;
  let action;
  if (moving) {
    action = `<div class="task" data-task="${esc(moveKey(g.id))}"><div class="bar"><i></i></div><span class="task-label"></span></div>`;
  } else if (checking) {
    action = `<div class="task" data-task="${esc(verifyKey(g.id))}"><div class="bar"><i></i></div><span class="task-label"></span></div>`;
  } else if (running) {
    action = `<div class="task" data-task="${esc(key)}"><div class="bar"><i></i></div><span class="task-label"></span></div>`
      + `<button type="button" class="btn ghost small" data-pause="${id}">หยุดชั่วคราว</button>`;
  } else if (paused && (!installed || newer)) {
    action = `<button type="button" class="btn primary" data-install="${id}">${icons.download}โหลดต่อ</button>${installed ? playButton : ''}`;
  } else if (installed && !owned) {
    action = `<button type="button" class="btn primary" data-open="${id}">ดูในร้านค้า</button>`;
  } else if (!build && !installed) {
    action = `<span class="small muted">ยังไม่มีเวอร์ชัน ${state.info.platform === 'win' ? 'Windows' : 'Mac'}</span>`;
  } else if (!installed) {
    action = `<button type="button" class="btn primary" data-install="${id}">${icons.download}ติดตั้ง <small>${size(build.size)}</small></button>`;
  } else if (newer) {
    action = `<button type="button" class="btn" data-install="${id}">${icons.download}อัปเดต</button>${playButton}`;
  } else {
    action = playButton;
  }
  if (installed && !running && !checking && !moving) {
    // Repair installs the game again, which the store allows only to whoever owns it.
    if (owned) action += `<button type="button" class="btn ghost small" data-verify="${id}">ตรวจสอบไฟล์เกม</button>`;
    action += `<button type="button" class="btn ghost small uninstall" data-remove="${id}">${icons.trash}ถอนการติดตั้ง</button>`;
  }
  return `<div class="lib-row" data-row="${id}">${cover(g, 'thumb')}
    <div class="lib-info"><h3>${titleHTML(g.title)}</h3><div class="small muted">${line}</div>${facts}</div>
    <div class="lib-actions">${action}</div></div>`;
}

function wire(list) {
  for (const box of $$('[data-task]', list)) {
    const t = state.tasks[box.dataset.task];
    if (t) paintTask(box, t);
  }
  for (const button of $$('[data-install]', list)) button.addEventListener('click', () => install(button.dataset.install));
  for (const button of $$('[data-play]', list)) button.addEventListener('click', () => play(button));
  for (const button of $$('[data-open]', list)) button.addEventListener('click', () => nav('game', { id: button.dataset.open }));
  for (const button of $$('[data-remove]', list)) button.addEventListener('click', () => uninstall(button.dataset.remove));
  for (const button of $$('[data-pause]', list)) button.addEventListener('click', () => pause(button));
  for (const button of $$('[data-verify]', list)) button.addEventListener('click', () => verify(button.dataset.verify));
  wireFacts(list);
}

function wireFacts(root) {
  for (const button of $$('[data-open-folder]', root)) button.addEventListener('click', () => openFolder(button.dataset.openFolder));
  for (const button of $$('[data-move]', root)) button.addEventListener('click', () => moveGame(button.dataset.move));
}

// ---------------------------------------------------------------- search and order

const sorts = [
  ['store', 'ตามร้านค้า'],
  ['recent', 'เล่นล่าสุด'],
  ['playtime', 'เวลาที่เล่น'],
  ['name', 'ชื่อ ก-ฮ, A-Z'],
  ['size', 'ขนาดบนเครื่อง'],
];
const byName = new Intl.Collator('th', { sensitivity: 'base', numeric: true });

// The shown rows: those whose title holds the search, in the chosen order. The sort is
// stable, so games that tie (every game not installed, by size) keep the store's order.
function arranged(games) {
  const query = searchKey(view.query);
  const shown = query ? games.filter((g) => searchKey(g.title).includes(query)) : [...games];
  if (view.sort === 'name') shown.sort((a, b) => byName.compare(plainDirection(a.title), plainDirection(b.title)));
  if (view.sort === 'size') {
    const bytes = (g) => (installedOf(g.id) && own(diskSizes, g.id) ? Number(diskSizes[g.id]) || 0 : -1);
    shown.sort((a, b) => bytes(b) - bytes(a));
  }
  // Games never played keep the store's order after the played ones.
  const played = (g, key) => (own(playTimes, g.id) ? Number(playTimes[g.id][key]) || 0 : 0);
  if (view.sort === 'recent') shown.sort((a, b) => played(b, 'last_played') - played(a, 'last_played'));
  if (view.sort === 'playtime') shown.sort((a, b) => played(b, 'played_ms') - played(a, 'played_ms'));
  return shown;
}

// "2 ชม. 5 นาที": time played, to the minute.
export function playedText(ms) {
  const minutes = Math.floor((Number(ms) || 0) / 60000);
  if (minutes < 1) return 'ไม่ถึง 1 นาที';
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (!hours) return `${rest} นาที`;
  return rest ? `${hours.toLocaleString('th-TH')} ชม. ${rest} นาที` : `${hours.toLocaleString('th-TH')} ชม.`;
}

// The row's play facts: playing now, or when it was last played; and the time in all.
export function playFacts(record) {
  if (!record || !(Number(record.last_played) > 0)) return [];
  const when = record.running
    ? '<span data-last-played class="playing">กำลังเล่นอยู่</span>'
    : `<span data-last-played>เล่นล่าสุด ${esc(dateTime(Number(record.last_played)))}</span>`;
  return [when, `<span data-play-time>เล่นไปแล้ว ${esc(playedText(record.played_ms))}</span>`];
}

async function loadPlayTimes() {
  try {
    playTimes = (await bridge().PlayTimes()) || {};
  } catch {
    playTimes = {};
  }
}

// While a game runs its row says so; the records are read again until none runs.
function followPlay() {
  const running = Object.values(playTimes).some((record) => record?.running);
  if (!running || playTimer) return;
  playTimer = setInterval(async () => {
    if (!libraryList?.isConnected) {
      clearInterval(playTimer);
      playTimer = 0;
      return;
    }
    await loadPlayTimes();
    if (!Object.values(playTimes).some((record) => record?.running)) {
      clearInterval(playTimer);
      playTimer = 0;
      renderLibraryRows(); // the sitting's end may change the order
    } else {
      paintPlayFacts();
    }
  }, playPoll);
}

// Puts each row's facts right in place: drawing the rows again would replay their buttons'
// entrance every few seconds while a game runs.
function paintPlayFacts() {
  if (!libraryList?.isConnected) return;
  for (const box of $$('[data-row]', libraryList)) {
    const g = state.games.find((game) => game.id === box.dataset.row);
    const info = $('.lib-info', box);
    if (!g || !info) continue;
    const html = factsHTML(g);
    const facts = $('.lib-facts', info);
    if (facts) facts.outerHTML = html || '';
    else if (html) info.insertAdjacentHTML('beforeend', html);
    wireFacts(box);
  }
}

// Each installed game's folder, measured once per library draw; one that can't be measured
// shows no size and sorts with the games not installed.
async function loadSizes() {
  const ids = Object.keys(state.installed || {});
  const measured = await Promise.all(ids.map((id) => bridge().InstalledSize(id).then((bytes) => [id, bytes], () => null)));
  diskSizes = Object.fromEntries(measured.filter(Boolean));
}

const libraryToolbar = () => '<div class="toolbar lib-find">'
  + `<input type="search" class="search" data-lib-search placeholder="ค้นหาในคลังเกม" aria-label="ค้นหาในคลังเกม" autocomplete="off" spellcheck="false" value="${esc(view.query)}">`
  + '<label class="sort-by"><span class="small muted">เรียงตาม</span><select data-sort aria-label="เรียงตาม">'
  + sorts.map(([value, text]) => `<option value="${value}"${value === view.sort ? ' selected' : ''}>${text}</option>`).join('')
  + '</select></label></div>';

function wireToolbar(el) {
  const input = $('[data-lib-search]', el);
  input.addEventListener('input', () => {
    view.query = input.value;
    renderLibraryRows();
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && input.value) {
      input.value = '';
      view.query = '';
      renderLibraryRows();
    }
  });
  const select = $('[data-sort]', el);
  select.addEventListener('change', async () => {
    view.sort = select.value;
    // Played order from the records as they are now: a game may have ended meanwhile.
    if (view.sort === 'recent' || view.sort === 'playtime') await loadPlayTimes();
    renderLibraryRows();
  });
}

export function renderLibraryRows() {
  if (!libraryList?.isConnected) return;
  const all = entries();
  const rows = arranged(all);
  libraryList.classList.toggle('long', rows.length > longList);
  libraryList.hidden = rows.length === 0 && all.length > 0;
  libraryList.innerHTML = rows.map(row).join('');
  const nothing = libraryList.parentElement && $('[data-lib-nothing]', libraryList.parentElement);
  if (libraryList.hidden) {
    const text = `<h3>ไม่พบเกมในคลังที่ชื่อตรงกับ “${esc(view.query.trim())}”</h3><p>ลองพิมพ์สั้นลง</p>`;
    if (nothing) nothing.innerHTML = text;
    else libraryList.insertAdjacentHTML('afterend', `<div class="empty" data-lib-nothing>${text}</div>`);
  } else {
    nothing?.remove();
  }
  wire(libraryList);
}

// ---------------------------------------------------------------- actions

async function install(id) {
  const key = taskKey(id);
  // The native side may report the whole install, up to its finished event, before the
  // call itself answers; a starting record put in after that would never be taken out.
  let finished = false;
  const stopWatching = onTask((t) => {
    if (t.kind === 'install' && t.id === id && t.finished) finished = true;
  });
  try {
    await bridge().Install(id);
  } catch (e) {
    toast(e, 'error');
    return;
  } finally {
    stopWatching();
  }
  if (!finished && !own(state.tasks, key)) {
    state.tasks[key] = { id, kind: 'install', phase: 'download', done: 0, total: 0 };
  }
  renderLibraryRows();
}

// "หยุดโหลดไว้ที่ 45% (120 MB)": how far a paused download got.
export function pausedText(p) {
  const done = Number(p?.done) || 0;
  const total = Number(p?.total) || 0;
  const percent = total > 0 ? `${Math.floor(Math.min(100, (done / total) * 100))}% ` : '';
  return `หยุดโหลดไว้ที่ ${percent}(${size(done)})`;
}

async function verify(id) {
  let finished = false;
  const stopWatching = onTask((t) => {
    if (t.kind === 'verify' && t.id === id && t.finished) finished = true;
  });
  try {
    await bridge().VerifyGame(id);
  } catch (e) {
    toast(e, 'error');
    return;
  } finally {
    stopWatching();
  }
  if (!finished && !own(state.tasks, verifyKey(id))) {
    state.tasks[verifyKey(id)] = { id, kind: 'verify', phase: 'verify', done: 0, total: 0 };
  }
  renderLibraryRows();
}

// A check that found harm offers the repair: the install of the current build, which keeps
// the game playable until the new copy is in place and leaves the game's own files alone.
async function verified(t) {
  if (!t.error) {
    toast('ไฟล์เกมครบถ้วน ไม่มีไฟล์เสียหาย', 'ok');
    renderLibraryRows();
    return;
  }
  renderLibraryRows();
  const repair = await ask({
    title: 'ไฟล์เกมมีปัญหา',
    body: esc(t.error),
    ok: 'ซ่อมไฟล์เกม',
  });
  if (repair) install(t.id);
}

async function openFolder(id) {
  try {
    await bridge().OpenGameFolder(id);
  } catch (e) {
    toast(e, 'error');
  }
}

// Moving asks where to: the chosen games folder is offered when the game lives elsewhere.
async function moveGame(id) {
  const game = state.games.find((g) => g.id === id);
  const name = game ? plainDirection(game.title) : 'เกมนี้';
  let folder = null;
  try {
    folder = await bridge().GamesFolder();
  } catch {
    // the question still stands, with an empty field
  }
  const here = installedOf(id)?.folder || folder?.default_path || '';
  const offered = folder && folder.path !== here ? folder.path : '';
  const to = await ask({
    title: `ย้าย ${name} ไปโฟลเดอร์อื่น`,
    body: `ตอนนี้อยู่ที่ <code dir="ltr">${esc(here)}</code><br>คัดลอกไปที่ใหม่ ตรวจไฟล์ให้ครบ แล้วจึงลบของเดิม ระหว่างย้ายยังเล่นเกมนี้ไม่ได้`,
    input: { label: 'ย้ายไปที่โฟลเดอร์', value: offered, placeholder: state.info.platform === 'win' ? 'D:\\Games' : '/Volumes/Games' },
    ok: 'ย้าย',
  });
  if (!to) return;
  let finished = false;
  const stopWatching = onTask((t) => {
    if (t.kind === 'move' && t.id === id && t.finished) finished = true;
  });
  try {
    await bridge().MoveGame(id, to);
  } catch (e) {
    toast(e, 'error');
    return;
  } finally {
    stopWatching();
  }
  if (!finished && !own(state.tasks, moveKey(id))) {
    state.tasks[moveKey(id)] = { id, kind: 'move', phase: 'move', done: 0, total: 0 };
  }
  renderLibraryRows();
}

async function pause(button) {
  if (button.disabled) return;
  button.disabled = true;
  try {
    await bridge().PauseInstall(button.dataset.pause);
  } catch (e) {
    toast(e, 'error');
    button.disabled = false;
  }
}

async function loadPaused() {
  try {
    state.paused = (await bridge().PausedInstalls()) || {};
  } catch {
    state.paused = {};
  }
}

async function play(button) {
  if (button.disabled) return;
  button.disabled = true;
  const content = button.innerHTML;
  button.textContent = 'กำลังเปิด…';
  try {
    await bridge().Play(button.dataset.play);
    toast('เปิดเกมแล้ว', 'ok');
    await loadPlayTimes();
    followPlay();
  } catch (e) {
    toast(e, 'error');
  }
  setTimeout(() => {
    // The row may have been drawn again meanwhile: then the new one shows the new facts.
    if (!button.isConnected) return;
    button.disabled = false;
    button.innerHTML = content;
    if (view.sort === 'recent' || view.sort === 'playtime') renderLibraryRows();
    else paintPlayFacts();
  }, 1500);
}

async function uninstall(id) {
  const game = state.games.find((g) => g.id === id);
  const name = game ? plainDirection(game.title) : 'เกมนี้';
  let bytes = 0;
  try {
    bytes = await bridge().InstalledSize(id);
  } catch {
    // the question still stands; the size then reads as nothing
  }
  // Files the game made itself (saves, settings) are named, and kept unless the player says no.
  let own = null;
  try {
    own = await bridge().OwnFiles(id);
  } catch {
    // without the list the question is the plain one
  }
  let keep = Boolean(own?.count);
  const freed = size(keep ? Math.max(0, bytes - (Number(own.bytes) || 0)) : bytes);
  const asked = ask({
    title: `ถอนการติดตั้ง ${name}?`,
    body: `ลบไฟล์ออกจากเครื่องนี้ ได้พื้นที่คืน ${esc(freed)}<br>สิทธิ์เล่นยังอยู่กับบัญชีคุณ อยากเล่นอีกกดติดตั้งใหม่ได้ทุกเมื่อ${own?.count ? ownFilesHTML(own) : ''}`,
    ok: 'ถอนการติดตั้ง',
    danger: true,
  });
  const box = document.querySelector('.modal [data-keep-own]');
  box?.addEventListener('change', () => {
    keep = box.checked;
  });
  const confirmed = await asked;
  if (!confirmed) return;
  try {
    if (keep) await bridge().UninstallKeepingOwnFiles(id);
    else await bridge().Uninstall(id);
  } catch (e) {
    toast(e, 'error');
    return;
  }
  delete state.installed[id]; // gone whatever the fresh list says
  try {
    state.installed = (await bridge().Installed()) || {};
  } catch (e) {
    renderLibraryRows();
    toast(e, 'error');
    return;
  }
  renderLibraryRows();
  toast(`ถอนการติดตั้ง ${name} แล้ว ได้พื้นที่คืน ${freed}${keep ? ' เก็บไฟล์ของเกมไว้ให้แล้ว' : ''}`, 'ok');
}

// The files the game made in its folder, named in the uninstall question, with the choice to
// keep them for the next install.
export function ownFilesHTML(own) {
  const count = Number(own.count) || 0;
  const names = (own.names || []).map((n) => `<code dir="ltr">${esc(n)}</code>`).join(', ');
  const more = count > (own.names || []).length ? ` และอีก ${count - own.names.length} ไฟล์` : '';
  return `<span class="own-files" data-own-files><br><br>ในโฟลเดอร์เกมมีไฟล์ที่เกมสร้างเอง ${count} ไฟล์ (${esc(size(own.bytes))}) เช่น เซฟหรือการตั้งค่า: ${names}${more}`
    + '<label class="keep-own"><input type="checkbox" data-keep-own checked> เก็บไฟล์เหล่านี้ไว้ ติดตั้งเกมนี้ใหม่เมื่อไหร่ไฟล์จะกลับมา</label></span>';
}

function libraryTask(t) {
  if (t.kind === 'verify' && t.finished) {
    verified(t);
    return;
  }
  if (t.kind === 'move' && t.finished) {
    if (t.error) toast(t.error, 'error');
    else toast('ย้ายเกมแล้ว เล่นจากที่ใหม่ได้เลย', 'ok');
    if (state.page === 'library') nav('library');
    return;
  }
  if (!t.finished || t.kind !== 'install') return;
  // The toast that names the game is the downloads' (downloads.js), on every page.
  if (state.page === 'library') nav('library');
}

// ---------------------------------------------------------------- library page

// The way to the settings (the games folder), at the right of the page head.
function addSettingsLink(el) {
  const head = $('.page-head', el);
  head.insertAdjacentHTML('beforeend', '<button type="button" class="btn ghost small head-link" data-settings>โฟลเดอร์เกม</button>');
  $('[data-settings]', head).addEventListener('click', () => nav('settings'));
}

const offlineText = 'ต่อร้านไม่ได้ตอนนี้ เกมที่ติดตั้งไว้ในเครื่องยังเล่นและถอนการติดตั้งได้ตามปกติ คลังเกมจะกลับมาครบเองเมื่อต่อร้านได้';

const skeletonRow = '<div class="lib-row"><div class="skel" style="width:60px;height:80px;border-radius:12px"></div>'
  + '<div class="lib-info"><div class="skel line" style="width:40%"></div><div class="skel line short"></div></div></div>';

export async function renderLibrary(el, params = state.params) {
  dropListener();
  el.innerHTML = `<div class="page-head"><h2>คลังเกม</h2></div><div class="list">${skeletonRow.repeat(2)}</div>`;
  await Promise.all([loadGames(true), loadPaused()]);
  if (leftMeanwhile(params)) return;
  await Promise.all([loadSizes(), loadPlayTimes()]);
  if (leftMeanwhile(params)) return;
  if (state.offline) {
    $('.page-head', el).insertAdjacentHTML('afterend', `<p class="offline-note small muted">${offlineText}</p>`);
  }
  const list = $('.list', el);
  libraryList = list;
  const games = entries();
  if (!games.length) {
    addSettingsLink(el);
    list.outerHTML = `<div class="empty"><h3>ยังไม่มีเกมในคลัง</h3><p>เกมที่ซื้อหรือรับฟรีจากร้านค้าจะมาอยู่ที่นี่ พร้อมให้ติดตั้งและเล่น</p>
      <button type="button" class="btn primary" data-shop>${icons.store}ไปที่ร้านค้า</button></div>`;
    $('[data-shop]', el).addEventListener('click', () => nav('store'));
    return;
  }
  list.insertAdjacentHTML('beforebegin', libraryToolbar());
  addSettingsLink(el);
  wireToolbar(el);
  renderLibraryRows();
  const highlight = params?.highlight;
  const fresh = highlight === undefined || highlight === null
    ? null
    : $$('[data-row]', list).find((r) => r.dataset.row === String(highlight));
  if (fresh) {
    fresh.classList.add('fresh');
    setTimeout(() => fresh.scrollIntoView({ behavior: 'smooth', block: 'center' }), 300);
  }
  unsubscribe = onTask(libraryTask);
  followPlay();
}

// ---------------------------------------------------------------- orders page

const statuses = {
  pending: ['รอตรวจสลิป', 'chip info'],
  approved: ['อนุมัติแล้ว', 'chip ok'],
  rejected: ['ไม่ผ่าน', 'chip bad'],
};

export function orderKind(order) {
  return order.kind === 'lifetime' ? 'ซื้อขาด' : String(order.kind ?? '');
}

function orderRow(order) {
  const [text, classes] = own(statuses, order.status) ? statuses[order.status] : [String(order.status ?? ''), 'chip'];
  return `<div class="tr"><div class="muted">${esc(dateTime(order.created_at))}</div>`
    + `<div><b>${titleHTML(order.game_title || order.game_id)}</b></div>`
    + `<div>${esc(orderKind(order))}</div><div>${baht(order.amount)}</div>`
    + `<div><span class="${classes}">${esc(text)}</span>${order.note ? `<small class="muted block">${esc(order.note)}</small>` : ''}</div>`
    + `<div><button type="button" class="btn ghost small" data-slip="${esc(order.id)}">ดูสลิป</button></div></div>`;
}

export async function renderOrders(el, params = state.params) {
  dropListener();
  el.innerHTML = '<div class="page-head"><h2>คำสั่งซื้อ</h2></div><div class="spinner"></div>';
  const answer = await api('GET', '/api/orders');
  if (leftMeanwhile(params)) return;
  const orders = answer?.orders || [];
  const spinner = $('.spinner', el);
  if (!orders.length) {
    spinner.outerHTML = '<div class="empty"><h3>ยังไม่มีคำสั่งซื้อ</h3></div>';
    return;
  }
  spinner.outerHTML = '<div class="table panel"><div class="tr th"><div>วันที่</div><div>เกม</div><div>แบบ</div><div>ยอด</div><div>สถานะ</div><div></div></div>'
    + orders.map(orderRow).join('') + '</div>';
  for (const button of $$('[data-slip]', el)) button.addEventListener('click', () => showSlip(Number(button.dataset.slip)));
}

export async function showSlip(id) {
  try {
    const picture = await bridge().SlipImage(id);
    modal(`<img class="zoom" src="${esc(picture)}" alt="">`, { wide: true });
  } catch (e) {
    toast(e, 'error');
  }
}
