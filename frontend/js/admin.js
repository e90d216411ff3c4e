// Back office: the tab frame, the slip review, the games table and the game editor with its
// build cards, the customers and the launcher releases. Shown only to the owner (role "admin").
import { $, $$, api, ask, baht, bridge, confetti, dateOnly, dateTime, esc, icons, pickImage, plainDirection, size, titleHTML, toast } from './ui.js';
import { imgURL, nav, onTask, paintTask, refreshPending, showPendingCount, state } from './app.js';
import { orderKind, showSlip } from './library.js';

// Ends the open view's task subscription; the frame calls it before drawing any view.
let unsubscribe = null;
// The last list of every game (hidden ones too) that the server gave.
let adminGames = [];

const tabs = {
  orders: 'สลิปรอตรวจ',
  games: 'เกม',
  users: 'ลูกค้า',
  launcher: 'ไฟล์ Launcher',
};

// A key without a view of its own falls back to the slip review.
const views = {
  orders: ordersTab,
  games: gamesTab,
  game: gameEditor,
  users: usersTab,
  launcher: launcherTab,
};

const platformLabel = { mac: 'Mac', win: 'Windows' };

// ---------------------------------------------------------------- frame

export async function renderAdmin(el, params = {}) {
  if (unsubscribe) {
    unsubscribe();
    unsubscribe = null;
  }
  const tab = params.tab || 'orders';
  const buttons = Object.entries(tabs)
    .map(([key, title]) => `<button type="button" data-tab="${key}"${key === tab ? ' class="on"' : ''}>${title}</button>`)
    .join('');
  el.innerHTML = `<div class="page-head"><h1>หลังร้าน</h1></div>
<div class="subtabs">${buttons}</div>
<div class="admin-body"><div class="spinner"></div></div>`;
  for (const button of $$('[data-tab]', el)) {
    button.addEventListener('click', () => nav('admin', { tab: button.dataset.tab }));
  }
  showPendingCount(state.pendingCount); // the tab's badge
  const view = views['edit' in params ? 'game' : tab] || ordersTab;
  await view($('.admin-body', el), params);
}

// ---------------------------------------------------------------- slip review

const filters = [
  ['pending', 'รอตรวจ'],
  ['approved', 'อนุมัติแล้ว'],
  ['rejected', 'ไม่ผ่าน'],
  ['all', 'ทั้งหมด'],
];

function slipCard(order) {
  const decided = order.status === 'approved'
    ? '<span class="chip ok">อนุมัติแล้ว</span>'
    : '<span class="chip bad">ไม่ผ่าน</span>';
  const actions = order.status === 'pending'
    ? `<div class="end">
        <button type="button" class="btn ghost small" data-reject>ไม่ผ่าน</button>
        <button type="button" class="btn primary small grow" data-approve>${icons.check}อนุมัติ</button>
      </div>`
    : `<div class="row gap">${decided}<span class="small muted">${esc(dateTime(order.decided_at))}</span></div>
      ${order.note ? `<p class="small muted">${esc(order.note)}</p>` : ''}`;
  return `<div class="panel slip-card" data-order="${esc(order.id)}">
  <div class="slip-img"><div class="spinner"></div></div>
  <div class="slip-info">
    <div class="row-between"><b class="one-line">${titleHTML(order.game_title || order.game_id)}</b><span class="amount small">${esc(baht(order.amount))}</span></div>
    <p>${esc(orderKind(order))}</p>
    <p class="small muted">${esc([order.user_name, order.user_email].join(' · '))}</p>
    <p class="small muted">ส่งเมื่อ ${esc(dateTime(order.created_at))}</p>
    ${order.auto_note ? `<p class="auto-note">${esc(order.auto_note)}</p>` : ''}
    ${actions}
  </div>
</div>`;
}

export async function ordersTab(el, params = {}) {
  const status = params.status || 'pending';
  const answer = await api('GET', `/api/admin/orders?status=${encodeURIComponent(status)}`);
  const orders = answer?.orders || [];
  const pills = filters
    .map(([key, label]) => `<button type="button" class="pill${key === status ? ' on' : ''}" data-status="${key}">${label}</button>`)
    .join('');
  const body = orders.length
    ? `<div class="grid slips">${orders.map(slipCard).join('')}</div>`
    : `<div class="empty"><h3>${status === 'pending' ? 'ไม่มีสลิปรอตรวจ' : 'ไม่มีรายการ'}</h3></div>`;
  el.innerHTML = `<div class="filters">${pills}</div>${body}`;
  // The pending list is the freshest count there is: the badges follow it at once.
  if (status === 'pending') showPendingCount(orders.length);
  for (const pill of $$('[data-status]', el)) {
    pill.addEventListener('click', () => nav('admin', { tab: 'orders', status: pill.dataset.status }));
  }
  const again = () => nav('admin', { tab: 'orders', status });

  for (const order of orders) {
    const card = $(`[data-order="${CSS.escape(String(order.id))}"]`, el);
    const box = $('.slip-img', card);
    // Every picture is asked for at once; the list is drawn without waiting for them.
    bridge().SlipImage(order.id).then(
      (url) => {
        box.innerHTML = `<img src="${esc(url)}" alt="">`;
        box.addEventListener('click', () => showSlip(Number(order.id)));
      },
      () => {
        box.innerHTML = '<span class="small muted">โหลดรูปไม่ได้</span>';
        box.style.cursor = 'default';
      },
    );

    const approve = $('[data-approve]', card);
    approve?.addEventListener('click', async () => {
      if (approve.disabled) return;
      approve.disabled = true;
      try {
        await api('POST', `/api/admin/orders/${encodeURIComponent(order.id)}/approve`);
      } catch (e) {
        toast(e, 'error');
        approve.disabled = false;
        return;
      }
      confetti(approve);
      toast('อนุมัติแล้ว ลูกค้าเล่นได้เลย', 'ok');
      card.classList.add('leaving');
      await refreshPending();
      // Redraw only while the owner is still looking at this list.
      setTimeout(() => {
        if (card.isConnected) again();
      }, 450);
    });

    $('[data-reject]', card)?.addEventListener('click', async () => {
      const note = await ask({
        title: 'สลิปไม่ผ่าน',
        body: 'ลูกค้าจะเห็นเหตุผลนี้ในหน้าคำสั่งซื้อ',
        input: { label: 'เหตุผล', value: 'ยอดเงินไม่ตรง / ไม่พบรายการโอน' },
        ok: 'ยืนยัน',
        danger: true,
      });
      if (note === null) return;
      try {
        await api('POST', `/api/admin/orders/${encodeURIComponent(order.id)}/reject`, { note: note.trim() });
      } catch (e) {
        toast(e, 'error');
        return;
      }
      await refreshPending();
      if (card.isConnected) again();
    });
  }
}

// ---------------------------------------------------------------- games table

async function loadAdminGames() {
  const answer = await api('GET', '/api/admin/games');
  adminGames = answer?.games || [];
}

function buildCell(build) {
  return build ? `v${esc(build.version)}` : '<span class="muted">-</span>';
}

function adminPrice(g) {
  if (g.price_lifetime === null || g.price_lifetime === undefined) return '-';
  if (g.price_lifetime === 0) return 'แจกฟรี';
  return `ซื้อขาด ${esc(baht(g.price_lifetime))}`;
}

export async function gamesTab(el) {
  await loadAdminGames();
  const rows = adminGames
    .map((g) => `<button type="button" class="tr g-cols link" data-id="${esc(g.id)}">
    ${g.cover_id ? `<img class="mini" src="${esc(imgURL(g.cover_id))}" alt="">` : '<div class="mini blank"></div>'}
    <div class="grow"><b class="one-line">${titleHTML(g.title)}</b><div class="small muted one-line">${esc(g.id)} · ${g.kind === 'app' ? 'แอพ' : 'เกม'}</div></div>
    <div>${adminPrice(g)}</div>
    <div>${buildCell(g.builds?.mac)}</div>
    <div>${buildCell(g.builds?.win)}</div>
    <div>${g.published ? '<span class="chip ok">ขายอยู่</span>' : '<span class="chip">ซ่อน</span>'}</div>
  </button>`)
    .join('');
  const table = adminGames.length
    ? `<div class="table panel">
  <div class="tr th g-cols"><span></span><span>เกม</span><span>ราคา</span><span>Mac</span><span>Windows</span><span>สถานะ</span></div>
  ${rows}
</div>`
    : '<div class="empty"><h3>ยังไม่มีเกม</h3><p>กดเพิ่มเกมเพื่อเริ่มขาย</p></div>';
  el.innerHTML = `<div class="toolbar">
  <span class="muted grow">เกมที่ยังไม่เผยแพร่ ลูกค้าจะไม่เห็นในร้าน</span>
  <button type="button" class="btn primary" data-add>${icons.plus}เพิ่มเกม</button>
</div>
${table}`;
  $('[data-add]', el).addEventListener('click', () => nav('admin', { tab: 'games', edit: '' }));
  for (const row of $$('[data-id]', el)) {
    row.addEventListener('click', () => nav('admin', { tab: 'games', edit: row.dataset.id }));
  }
}

// ---------------------------------------------------------------- game editor

function blankGame() {
  return {
    id: '',
    title: '',
    kind: 'game',
    tagline: '',
    description: '',
    cover_id: null,
    shots: [],
    price_lifetime: null,
    published: false,
    sort: 0,
    builds: { mac: null, win: null },
  };
}

function coverMarkup(src) {
  return src ? `<img src="${esc(src)}" alt="">` : `${icons.upload}<span>เลือกรูปปก</span>`;
}

export async function gameEditor(el, params = {}) {
  const id = params.edit || '';
  const isNew = id === '';
  if (!isNew && !adminGames.some((g) => g.id === id)) await loadAdminGames();
  const found = adminGames.find((g) => g.id === id);
  if (!isNew && !found) {
    nav('admin', { tab: 'games' });
    return;
  }
  const game = isNew ? blankGame() : structuredClone(found);
  game.shots = Array.isArray(game.shots) ? game.shots : [];
  const app = game.kind === 'app';
  const lifetime = game.price_lifetime !== null && game.price_lifetime !== undefined;

  el.innerHTML = `<div class="toolbar"><button type="button" class="btn ghost small" data-back>${icons.back}รายการเกม</button></div>
<div class="editor">
  <form class="panel form">
    <h2>${isNew ? 'เพิ่มเกมใหม่' : `แก้ไข ${titleHTML(game.title)}`}</h2>
    <div class="two">
      <label class="field"><span>รหัสเกม${isNew ? ' (เปลี่ยนทีหลังไม่ได้)' : ''}</span>
        <input name="id" placeholder="เช่น quillmoor" required minlength="2" maxlength="32" pattern="[a-z0-9][a-z0-9\\-]{1,31}" value="${esc(game.id)}"${isNew ? '' : ' disabled'}></label>
      <label class="field"><span>ชื่อเกม</span><input name="title" required maxlength="80" value="${esc(game.title)}"></label>
    </div>
    <div class="field"><span>ประเภท</span>
      <div class="filters kind-pick">
        <label class="pill${app ? '' : ' on'}"><input type="radio" name="kind" value="game" hidden${app ? '' : ' checked'}>เกม</label>
        <label class="pill${app ? ' on' : ''}"><input type="radio" name="kind" value="app" hidden${app ? ' checked' : ''}>แอพ</label>
      </div>
    </div>
    <label class="field"><span>คำโปรยสั้นๆ</span><input name="tagline" maxlength="140" value="${esc(game.tagline)}"></label>
    <label class="field"><span>รายละเอียด</span><textarea name="description" rows="7">${esc(game.description)}</textarea></label>
    <div class="field"><span>รูปปก (แนวตั้ง 3:4 เช่นหน้าเริ่มเกมที่มีโลโก้)</span>
      <button type="button" class="cover-pick">${coverMarkup(game.cover_id ? imgURL(game.cover_id) : '')}</button>
    </div>
    <div class="field"><span>รูปในเกม</span><div class="shots-edit"></div></div>
    <h4>ราคา</h4>
    <label class="check"><input type="checkbox" name="lifetime"${lifetime ? ' checked' : ''}>ขายแบบซื้อขาด</label>
    <label class="field narrow"><span>ราคาซื้อขาด (บาท) ใส่ 0 = แจกฟรี</span>
      <input type="number" name="price" min="0" step="any" value="${esc(lifetime ? game.price_lifetime : 990)}"${lifetime ? '' : ' disabled'}></label>
    <h4>การแสดงผล</h4>
    <div class="two">
      <label class="check"><input type="checkbox" name="published"${game.published ? ' checked' : ''}>แสดงในร้าน (เปิดขาย)</label>
      <label class="field"><span>ลำดับ (น้อยขึ้นก่อน)</span><input type="number" name="sort" step="1" value="${esc(game.sort || 0)}"></label>
    </div>
    <div class="row-between">
      ${isNew ? '<span></span>' : `<button type="button" class="btn ghost small danger-text" data-delete>${icons.trash}ลบเกม</button>`}
      <button type="submit" class="btn primary">${isNew ? 'สร้างเกม' : 'บันทึก'}</button>
    </div>
  </form>
  <div class="builds">${buildCard(game, 'mac', isNew)}${buildCard(game, 'win', isNew)}</div>
</div>`;

  const form = $('form', el);
  const field = (name) => form.elements.namedItem(name);
  $('[data-back]', el).addEventListener('click', () => nav('admin', { tab: 'games' }));

  for (const radio of $$('input[name=kind]', form)) {
    radio.addEventListener('change', () => {
      for (const other of $$('input[name=kind]', form)) other.parentElement.classList.toggle('on', other.checked);
    });
  }
  field('lifetime').addEventListener('change', () => {
    field('price').disabled = !field('lifetime').checked;
  });

  // Pictures are stored at once; the game record names them only when the form is saved.
  async function storePicture() {
    const picture = await pickImage(1400, 0.86);
    if (!picture) return null;
    const answer = await api('POST', '/api/admin/images', { mime: picture.mime, data_b64: picture.b64 });
    return { id: answer.id, dataURL: picture.dataURL };
  }

  const cover = $('.cover-pick', form);
  cover.addEventListener('click', async () => {
    try {
      const picture = await storePicture();
      if (!picture) return;
      game.cover_id = picture.id;
      cover.innerHTML = coverMarkup(picture.dataURL);
    } catch (e) {
      toast(e, 'error');
    }
  });

  const shots = $('.shots-edit', form);
  function drawShots() {
    shots.innerHTML = game.shots
      .map((shot, i) => `<div class="shot"><img src="${esc(imgURL(shot))}" alt=""><button type="button" class="x" data-x="${i}">×</button></div>`)
      .join('') + `<button type="button" class="shot add">${icons.plus}</button>`;
    for (const x of $$('[data-x]', shots)) {
      x.addEventListener('click', () => {
        game.shots.splice(Number(x.dataset.x), 1);
        drawShots();
      });
    }
    $('.shot.add', shots).addEventListener('click', async () => {
      try {
        const picture = await storePicture();
        if (!picture) return;
        game.shots.push(picture.id);
        drawShots();
      } catch (e) {
        toast(e, 'error');
      }
    });
  }
  drawShots();

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const sort = Number(field('sort').value);
    const body = {
      title: field('title').value.trim(),
      kind: form.querySelector('input[name=kind]:checked')?.value || 'game',
      tagline: field('tagline').value.trim(),
      description: field('description').value.trim(),
      cover_id: game.cover_id || null,
      shots: [...game.shots],
      price_lifetime: field('lifetime').checked ? Number(field('price').value) || 0 : null,
      published: field('published').checked,
      sort: Number.isFinite(sort) ? sort : 0,
    };
    const submit = $('[type=submit]', form);
    submit.disabled = true;
    try {
      if (isNew) {
        const newID = field('id').value.trim();
        const answer = await api('POST', '/api/admin/games', { id: newID, ...body });
        adminGames.push(answer.game);
        toast('สร้างเกมแล้ว อัปโหลดไฟล์เกมได้เลย', 'ok');
        nav('admin', { tab: 'games', edit: answer.game?.id || newID });
        return;
      }
      const answer = await api('PUT', `/api/admin/games/${encodeURIComponent(id)}`, body);
      const at = adminGames.findIndex((g) => g.id === id);
      if (at >= 0) adminGames[at] = answer.game;
      else adminGames.push(answer.game);
      toast('บันทึกแล้ว', 'ok');
    } catch (err) {
      toast(err, 'error');
    } finally {
      submit.disabled = false;
    }
  });

  $('[data-delete]', form)?.addEventListener('click', async () => {
    const sure = await ask({
      title: `ลบ ${plainDirection(game.title)}?`,
      body: 'ลบได้เฉพาะเกมที่ยังไม่มีใครสั่งซื้อ ถ้ามีคนซื้อแล้วให้เอาติ๊ก "แสดงในร้าน" ออกแทน',
      ok: 'ลบเกม',
      danger: true,
    });
    if (!sure) return;
    try {
      await api('DELETE', `/api/admin/games/${encodeURIComponent(id)}`);
    } catch (e) {
      toast(e, 'error');
      return;
    }
    nav('admin', { tab: 'games' });
  });

  if (isNew) return;
  const builds = $('.builds', el);
  const paintRunning = () => {
    const task = state.tasks[`upload:${id}`];
    for (const box of $$('[data-task]', builds)) if (task) paintTask(box, task);
  };
  paintRunning();
  const redrawBuilds = async () => {
    try {
      await loadAdminGames();
    } catch (e) {
      toast(e, 'error');
      return;
    }
    const fresh = adminGames.find((g) => g.id === id);
    if (!fresh || !builds.isConnected) return;
    builds.innerHTML = buildCard(fresh, 'mac', false) + buildCard(fresh, 'win', false);
    paintRunning();
    wireBuilds(builds, id);
  };
  wireBuilds(builds, id, redrawBuilds);
}

// ---------------------------------------------------------------- build cards

export function nextVersion(version) {
  if (!version) return '1.0.0';
  const digits = /\d+$/.exec(version);
  if (!digits) return version;
  return version.slice(0, digits.index) + String(BigInt(digits[0]) + 1n);
}

export function buildCard(game, platform, disabled) {
  const build = game.builds?.[platform] || null;
  const label = platformLabel[platform] || platform;
  const chip = build ? `<span class="chip ok">v${esc(build.version)}</span>` : '<span class="chip">ยังไม่มี</span>';
  let about;
  if (build) {
    const parts = [];
    if (build.size) parts.push(size(build.size));
    if (build.uploaded_at) parts.push(`อัปโหลด ${dateTime(build.uploaded_at)}`);
    about = esc(parts.join(' · ')) + (build.entry ? `<br>ตัวเปิดเกม: ${esc(build.entry)}` : '');
  } else {
    about = platform === 'mac' ? 'เลือกไฟล์ .app ที่ build แล้ว' : 'เลือกไฟล์ .exe ที่ build แล้ว';
  }
  let tail;
  if (disabled) {
    tail = '<p class="small muted">สร้างเกมก่อนแล้วค่อยอัปโหลด</p>';
  } else {
    const key = `upload:${game.id}`;
    const running = state.tasks[key]?.platform === platform;
    tail = `<div class="row gap">
    <input class="ver-input" placeholder="เวอร์ชัน เช่น 1.0.0" value="${esc(nextVersion(build?.version))}">
    <button type="button" class="btn small" data-upload>${icons.upload}เลือกไฟล์</button>
  </div>
  <div class="task"${running ? ` data-task="${esc(key)}"` : ' hidden'}><div class="bar"><i></i></div><span class="task-label"></span></div>`;
  }
  return `<div class="panel build" data-platform="${esc(platform)}">
  <div class="row-between"><h4>${game.id === '_launcher' ? 'Launcher' : 'ไฟล์เกม'} ${esc(label)}</h4>${chip}</div>
  <p class="small muted">${about}</p>
  ${tail}
</div>`;
}

export function wireBuilds(el, gameID, onDone) {
  if (onDone) {
    if (unsubscribe) unsubscribe();
    unsubscribe = onTask((t) => {
      if (t.kind !== 'upload' || t.id !== gameID || !t.finished) return;
      if (t.error) toast(t.error, 'error');
      else toast('อัปโหลดเสร็จแล้ว ลูกค้ากดอัปเดตได้เลย', 'ok');
      onDone();
    });
  }
  for (const card of $$('.build', el)) {
    const button = $('[data-upload]', card);
    if (!button) continue;
    const platform = card.dataset.platform;
    button.addEventListener('click', async () => {
      const version = $('.ver-input', card).value.trim();
      try {
        const picked = await bridge().PickBuild();
        if (!picked) return;
        if (picked.platform && picked.platform !== platform) {
          const sure = await ask({
            title: 'ไฟล์ไม่ตรงระบบ',
            body: `${esc(picked.name)} ดูเหมือนเป็นไฟล์ของ ${esc(platformLabel[picked.platform] || picked.platform)} จะอัปโหลดเป็นไฟล์ ${esc(platformLabel[platform])} จริงไหม`,
            ok: 'อัปโหลดต่อ',
          });
          if (!sure) return;
        }
        await bridge().UploadBuild(gameID, platform, version, picked.path);
      } catch (e) {
        toast(e, 'error');
        return;
      }
      if (!card.isConnected) return; // the upload ended already and the cards were redrawn
      for (const other of $$('[data-upload]', el)) other.disabled = true;
      const box = $('.task', card);
      box.dataset.task = `upload:${gameID}`;
      box.hidden = false;
      paintTask(box, { phase: 'pack', done: 0, total: 0 });
    });
  }
}

// ---------------------------------------------------------------- customers

async function usersTab(el, params = {}) {
  const q = params.q || '';
  const { users = [] } = await api('GET', `/api/admin/users?q=${encodeURIComponent(q)}`);
  const rows = users.map((u) => `<div class="tr u-cols">
    <div><b>${esc(u.name)}</b>${u.role === 'admin' ? ' <span class="chip info">แอดมิน</span>' : ''}</div>
    <div>${esc(u.email)}</div>
    <div class="small muted">${esc(dateOnly(u.created_at))}</div>
  </div>`).join('');
  el.innerHTML = `<form class="toolbar row gap" data-search>
    <input name="q" placeholder="ค้นหาอีเมลหรือชื่อ" value="${esc(q)}">
    <button type="submit" class="btn small">ค้นหา</button>
  </form>
  ${users.length
    ? `<div class="table panel"><div class="tr th u-cols"><span>ชื่อ</span><span>อีเมล</span><span>สมัครเมื่อ</span></div>${rows}</div>`
    : '<div class="empty"><h3>ไม่พบลูกค้า</h3></div>'}`;
  $('[data-search]', el).addEventListener('submit', (e) => {
    e.preventDefault();
    nav('admin', { tab: 'users', q: e.target.elements.q.value.trim() });
  });
}

// ---------------------------------------------------------------- launcher releases

// True when version a is later than b: parts compared by their leading digits.
export function verNewer(a, b) {
  const x = String(a).split('.');
  const y = String(b).split('.');
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = parseInt(x[i], 10) || 0;
    const q = parseInt(y[i], 10) || 0;
    if (p !== q) return p > q;
  }
  return false;
}

const keyIcon = '<svg class="ico" viewBox="0 0 24 24" aria-hidden="true"><circle cx="8" cy="15" r="4"/>'
  + '<path d="M11 12L20 3M17 6l3 3M15 8l2 2"/></svg>';

function releaseCard(platform, release) {
  const label = platformLabel[platform];
  const chip = release ? `<span class="chip ok">v${esc(release.version)}</span>` : '<span class="chip">ยังไม่มี</span>';
  const detail = release
    ? `${esc(size(release.size))} · เผยแพร่ ${esc(dateTime(release.uploaded_at))}${release.notes ? `<br>${esc(release.notes)}` : ''}`
    : 'ยังไม่ได้เผยแพร่';
  return `<div class="panel build"><div class="row-between"><h3>Launcher ${label}</h3>${chip}</div>
    <p class="small muted">${detail}</p></div>`;
}

async function launcherTab(el) {
  const [config, keyReady] = await Promise.all([api('GET', '/api/config'), bridge().ReleaseKeyReady()]);
  state.config = config;
  const releases = config.launcher_info || {};
  const page = state.info.server;
  const running = state.tasks['upload:_launcher'];
  el.innerHTML = `<div class="panel hint">
    <h3>หน้าโหลด Launcher สำหรับลูกค้า</h3>
    <p>ส่งลิงก์นี้ให้ลูกค้า: <a href="#" data-open>${esc(page)}</a>
      <button type="button" class="btn ghost small" data-copy>คัดลอก</button></p>
  </div>
  <div class="builds row-2">${releaseCard('mac', releases.mac)}${releaseCard('win', releases.win)}</div>
  <div class="panel release">
    <h3>ปล่อยเวอร์ชันใหม่</h3>
    <ol class="mini-steps">
      <li>เลือก <b>Zuvo.app</b> (Mac) หรือ <b>Zuvo.exe</b> (Windows) ที่ build แล้ว แอพอ่านเลขเวอร์ชันจากไฟล์ให้เอง</li>
      <li>เขียนสั้นๆ ว่ามีอะไรใหม่</li>
      <li>กดเผยแพร่ ผู้เล่นทุกคนจะได้อัปเดตอัตโนมัติ และหน้าโหลดจะเป็นตัวใหม่ทันที</li>
    </ol>
    ${keyReady ? '' : `<div class="key-warn">${keyIcon}
      <div><b>เครื่องนี้ยังไม่มีกุญแจเซ็นอัปเดต</b><small>เลือกไฟล์ update_private_key.txt ครั้งเดียว เก็บไว้เฉพาะเครื่องนี้ ไม่ส่งขึ้นเซิร์ฟเวอร์</small></div>
      <button type="button" class="btn small" data-key>เลือกไฟล์กุญแจ</button></div>`}
    <div class="picked" hidden></div>
    <label class="field"><span>มีอะไรใหม่ (ผู้เล่นเห็นตอนอัปเดต)</span>
      <textarea rows="2" maxlength="500" placeholder="เช่น แก้บัคหน้าร้าน โหลดเกมเร็วขึ้น" data-notes></textarea></label>
    <div class="row gap">
      <button type="button" class="btn" data-pick${running ? ' disabled' : ''}>${icons.upload}เลือกไฟล์</button>
      <button type="button" class="btn primary" data-publish disabled>เผยแพร่</button>
    </div>
    <div class="task" data-task="upload:_launcher"${running ? '' : ' hidden'}><div class="bar"><i></i></div><span class="task-label"></span></div>
  </div>`;
  const progress = $('[data-task]', el);
  if (running) paintTask(progress, running);

  $('[data-open]', el).addEventListener('click', (e) => {
    e.preventDefault();
    bridge().OpenURL(page).catch((err) => toast(err, 'error'));
  });
  $('[data-copy]', el).addEventListener('click', async () => {
    try {
      await window.zuvo.setClipboard(page);
      toast('คัดลอกแล้ว', 'ok');
    } catch {
      toast(page, 'info');
    }
  });
  $('[data-key]', el)?.addEventListener('click', async () => {
    try {
      if (await bridge().ImportReleaseKey()) {
        toast('พร้อมเซ็นอัปเดตแล้ว', 'ok');
        await launcherTab(el);
      }
    } catch (err) {
      toast(err, 'error');
    }
  });

  let picked = null;
  const pickButton = $('[data-pick]', el);
  const publishButton = $('[data-publish]', el);
  pickButton.addEventListener('click', async () => {
    let p;
    try {
      p = await bridge().PickLauncherBuild();
    } catch (err) {
      toast(err, 'error');
      return;
    }
    if (!p) return;
    const now = releases[p.platform];
    if (now && !verNewer(p.version, now.version)) {
      toast(`ไฟล์นี้คือ ${p.version} แต่ผู้เล่น ${platformLabel[p.platform]} มี ${now.version} แล้ว ต้อง build เวอร์ชันใหม่ก่อน`, 'error');
      return;
    }
    picked = p;
    const box = $('.picked', el);
    box.hidden = false;
    box.innerHTML = `<span class="picked-ver">v${esc(p.version)}</span>
      <div><b>Zuvo ${esc(p.version)} สำหรับ ${platformLabel[p.platform]}</b>
      <div class="small muted">${esc(p.name)}${now ? ` · แทน ${esc(now.version)}` : ''}</div></div>`;
    if (keyReady) publishButton.disabled = false;
    else toast('เลือกไฟล์กุญแจเซ็นอัปเดตก่อน', 'error');
  });
  publishButton.addEventListener('click', async () => {
    if (!picked) return;
    const notes = $('[data-notes]', el).value.trim();
    const label = platformLabel[picked.platform];
    const body = `ผู้เล่น ${label} ทุกคนจะได้อัปเดตเป็นเวอร์ชันนี้อัตโนมัติ${notes ? `<br><br>"${esc(notes)}"` : ''}`;
    if (!(await ask({ title: `เผยแพร่ Zuvo ${picked.version}?`, body, ok: 'เผยแพร่' }))) return;
    try {
      await bridge().PublishLauncher(picked.path, notes);
    } catch (err) {
      toast(err, 'error');
      return;
    }
    publishButton.disabled = true;
    pickButton.disabled = true;
    progress.hidden = false;
    paintTask(progress, { id: '_launcher', kind: 'upload', phase: 'pack', done: 0, total: 0 });
  });

  if (unsubscribe) unsubscribe();
  unsubscribe = onTask((t) => {
    if (!t.finished || t.kind !== 'upload' || t.id !== '_launcher') return;
    if (t.error) toast(t.error, 'error');
    else {
      toast('เผยแพร่แล้ว ผู้เล่นจะได้อัปเดตอัตโนมัติ', 'ok');
      confetti();
    }
    if (state.page === 'admin' && state.params?.tab === 'launcher') launcherTab(el).catch(() => {});
  });
}
