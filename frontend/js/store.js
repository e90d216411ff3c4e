// The shop side: the shop page with its banner and shelves, the game page with its buy
// panel, claiming a free game, and the PromptPay checkout.
import { $, $$, api, baht, confetti, errText, esc, icons, modal, pickImage, plainDirection, searchKey, titleHTML, toast } from './ui.js';
import { imgURL, loadGames, nav, stagger, state, watchOrder } from './app.js';
import { maskTarget, promptpaySVG } from './promptpay.js';

// ---------------------------------------------------------------- game facts and texts

const isFree = (g) => g.price_lifetime === 0;
const isOwned = (g) => g.license !== undefined && g.license !== null;
const onSale = (g) => g.price_lifetime !== undefined && g.price_lifetime !== null;

// A background picture for a style attribute; the address is quoted for CSS, the caller
// escapes the whole for markup.
function backgroundOf(id) {
  return `background-image:url("${imgURL(id).replace(/["\\\n\r]/g, (c) => '\\' + c)}")`;
}

export function cardPrice(g) {
  if (isFree(g)) return '<b class="free">ฟรี</b> ใช้ได้ตลอด';
  if (onSale(g)) return `<b>${baht(g.price_lifetime)}</b> ซื้อขาด`;
  return 'ยังไม่เปิดขาย';
}

export function priceLine(g) {
  if (isFree(g)) return '<b>ใช้ฟรี</b> ตลอดไป';
  if (onSale(g)) return `ซื้อขาด <b>${baht(g.price_lifetime)}</b>`;
  return 'ยังไม่เปิดขาย';
}

export function ownedChip(g) {
  if (isOwned(g)) return '<span class="chip ok">มีแล้ว</span>';
  if (g.pending_order) return '<span class="chip info">รอตรวจสลิป</span>';
  return '';
}

// The first letter as a person sees it (a Thai consonant with its marks), for covers too
// small to hold a title and the avatar. A leading vowel (เ แ โ ใ ไ) is written before the
// consonant it follows in speech: the consonant is the initial ("จ" of "เจ้าของร้าน").
export function initial(text) {
  const value = plainDirection(text).trim().replace(/^[\u0E40-\u0E44]+(?=[\u0E01-\u0E2E])/u, '');
  if (!Intl.Segmenter) return [...value][0] ?? '';
  return new Intl.Segmenter('th', { granularity: 'grapheme' }).segment(value).containing(0)?.segment ?? '';
}

export function cover(g, extra = '') {
  const classes = extra ? `cover ${extra}` : 'cover';
  // Lazy: a long shop or library fetches only the covers that come near the view.
  if (g.cover_id) return `<div class="${classes}"><img class="fade" src="${esc(imgURL(g.cover_id))}" alt="" loading="lazy" decoding="async"></div>`;
  const label = extra.split(' ').includes('thumb') ? esc(initial(g.title)) : titleHTML(g.title);
  return `<div class="${classes} blank">${label}</div>`;
}

function card(g) {
  const chip = ownedChip(g);
  return `<button type="button" class="card" data-game="${esc(g.id)}">${chip ? `<span class="tag">${chip}</span>` : ''}${cover(g)}`
    + `<div class="card-body"><h3>${titleHTML(g.title)}</h3><p class="muted one-line">${esc(g.tagline)}</p>`
    + `<p class="price">${cardPrice(g)}</p></div></button>`;
}

// ---------------------------------------------------------------- banner

let slideTimer = 0;

function stopCarousel() {
  clearInterval(slideTimer);
  slideTimer = 0;
}

export function featureHTML(featured) {
  const slides = featured.map((g, i) => {
    const shot = (g.shots || []).find(Boolean);
    return `<div class="slide${i === 0 ? ' on' : ''}"${i === 0 ? '' : ' inert'}>
      <div class="slide-bg" style="${esc(backgroundOf(shot || g.cover_id))}"></div>
      <div class="slide-text">
        <span class="kicker">${g.kind === 'app' ? 'แอพแนะนำ' : 'เกมแนะนำ'}</span>
        <h1>${titleHTML(g.title)}</h1>
        <p class="clamp">${esc(g.tagline)}</p>
        <div class="row gap"><button type="button" class="btn primary" data-game="${esc(g.id)}">ดูเกม</button><span class="slide-price">${priceLine(g)}</span></div>
      </div>
      <img class="art art-cover fade" src="${esc(imgURL(g.cover_id))}" alt="">
      ${shot ? `<img class="art art-shot fade" src="${esc(imgURL(shot))}" alt="">` : ''}
    </div>`;
  });
  const dots = featured.length > 1
    ? `<div class="dots">${featured.map((_, i) => `<button type="button" data-dot="${i}"${i === 0 ? ' class="on"' : ''} aria-label="เกมที่ ${i + 1}"></button>`).join('')}</div>`
    : '';
  return `<section class="feature">${slides.join('')}${dots}</section>`;
}

export function startCarousel(root) {
  const feature = $('.feature', root);
  if (!feature) return;
  const slides = $$('.slide', feature);
  if (slides.length < 2) return;
  const dots = $$('[data-dot]', feature);
  let shown = 0;
  let held = false;
  const show = (n) => {
    shown = ((n % slides.length) + slides.length) % slides.length;
    // Slides not shown are out of the keyboard's way too.
    slides.forEach((slide, i) => {
      slide.classList.toggle('on', i === shown);
      slide.inert = i !== shown;
    });
    dots.forEach((dot, i) => dot.classList.toggle('on', i === shown));
  };
  for (const dot of dots) dot.addEventListener('click', () => show(Number(dot.dataset.dot)));
  feature.addEventListener('mouseenter', () => { held = true; });
  feature.addEventListener('mouseleave', () => { held = false; });
  const timer = setInterval(() => {
    if (!feature.isConnected) {
      clearInterval(timer);
      if (slideTimer === timer) slideTimer = 0;
      return;
    }
    if (!held) show(shown + 1);
  }, 5500);
  slideTimer = timer;
}

// ---------------------------------------------------------------- shop page

const skeletonCard = '<div class="card skel-card"><div class="skel box"></div><div class="card-body"><div class="skel line"></div><div class="skel line short"></div></div></div>';
const shopHead = '<div class="page-head"><h2>ร้านค้า</h2></div>';

// A shelf or library list longer than this is laid out only near the view (.long in the
// style sheet); shorter ones are drawn whole, as they always were.
export const longList = 60;

function shelf(title, unit, list) {
  if (!list.length) return '';
  return `<section class="shelf" data-unit="${unit}"><div class="section-title"><h2>${title}</h2><span class="muted" data-count>${list.length} ${unit}</span></div>`
    + `<div class="grid games${list.length > longList ? ' long' : ''}">${list.map(card).join('')}</div></section>`;
}

// ---------------------------------------------------------------- search and filters

// Each filter is a row of pills; the first of a row lets everything through.
const shopFilters = [
  { name: 'kind', label: 'ประเภท', pills: [['all', 'ทุกประเภท'], ['game', 'เกม'], ['app', 'แอพ']] },
  { name: 'price', label: 'ราคา', pills: [['all', 'ทุกราคา'], ['free', 'ฟรี'], ['paid', 'เสียเงิน']] },
  { name: 'owned', label: 'ของฉัน', pills: [['all', 'ทุกสถานะ'], ['owned', 'มีแล้ว'], ['not', 'ยังไม่มี']] },
];

const shopToolbar = '<div class="toolbar shop-find">'
  + '<input type="search" class="search" data-search placeholder="ค้นหาเกมหรือแอพ (Ctrl+F)" aria-label="ค้นหาเกมหรือแอพ" autocomplete="off" spellcheck="false">'
  + shopFilters.map((f) => `<div class="pills" role="group" aria-label="${f.label}">`
    + f.pills.map(([value, text], i) => `<button type="button" class="pill${i === 0 ? ' on' : ''}" data-filter="${f.name}" data-value="${value}" aria-pressed="${i === 0}">${text}</button>`).join('')
    + '</div>').join('')
  + '</div>';

function passes(g, filter) {
  if (filter.kind !== 'all' && (g.kind === 'app' ? 'app' : 'game') !== filter.kind) return false;
  if (filter.price === 'free' && !isFree(g)) return false;
  if (filter.price === 'paid' && !(onSale(g) && !isFree(g))) return false;
  if (filter.owned === 'owned' && !isOwned(g)) return false;
  if (filter.owned === 'not' && isOwned(g)) return false;
  return true;
}

// Searching only shows and hides the cards drawn once: a key press costs a string test per
// game and an attribute per card whose state changed, not a new thousand-card draw.
function wireFinding(el, games) {
  const input = $('[data-search]', el);
  const byId = new Map(games.map((g) => [g.id, { game: g, key: searchKey(g.title) }]));
  const entry = (node) => ({ node, ...byId.get(node.dataset.game), shown: true });
  const shelves = $$('.shelf', el).map((node) => ({ node, count: $('[data-count]', node), unit: node.dataset.unit, cards: $$('.card', node).map(entry) }));
  const feature = $('.feature', el);
  const filter = { kind: 'all', price: 'all', owned: 'all' };
  let nothing = null;

  const apply = () => {
    const query = searchKey(input.value);
    const narrowed = query !== '' || Object.values(filter).some((v) => v !== 'all');
    let total = 0;
    for (const shelfPart of shelves) {
      let shown = 0;
      for (const c of shelfPart.cards) {
        const show = c.key.includes(query) && passes(c.game, filter);
        if (show !== c.shown) {
          c.node.hidden = !show;
          c.shown = show;
        }
        if (show) shown++;
      }
      shelfPart.node.hidden = shown === 0;
      shelfPart.count.textContent = narrowed && shown !== shelfPart.cards.length ? `${shown} จาก ${shelfPart.cards.length} ${shelfPart.unit}` : `${shown} ${shelfPart.unit}`;
      total += shown;
    }
    // The banner is a shop window: a player looking for something wants the results first.
    if (feature) feature.hidden = narrowed;
    if (total === 0) {
      if (!nothing) {
        nothing = document.createElement('div');
        nothing.className = 'empty';
        nothing.dataset.nothing = '';
        el.append(nothing);
      }
      nothing.innerHTML = query
        ? `<h3>ไม่พบเกมที่ชื่อตรงกับ “${esc(input.value.trim())}”</h3><p>ลองพิมพ์สั้นลง หรือเปลี่ยนตัวกรอง</p>`
        : '<h3>ไม่มีเกมที่ตรงกับตัวกรองนี้</h3><p>ลองเปลี่ยนตัวกรอง</p>';
    } else if (nothing) {
      nothing.remove();
      nothing = null;
    }
  };

  input.addEventListener('input', apply);
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && input.value) {
      input.value = '';
      apply();
    }
  });
  $('.shop-find', el).addEventListener('click', (event) => {
    const pill = event.target.closest('[data-filter]');
    if (!pill) return;
    filter[pill.dataset.filter] = pill.dataset.value;
    for (const other of $$(`[data-filter="${pill.dataset.filter}"]`, el)) {
      other.classList.toggle('on', other === pill);
      other.setAttribute('aria-pressed', String(other === pill));
    }
    apply();
  });
}

// Ctrl+F (Cmd+F on a Mac) reaches the shop's search wherever the focus is; elsewhere the key
// is left alone. One listener for the page's life, whatever the number of shop draws.
let findKeyWired = false;
function wireFindKey() {
  if (findKeyWired) return;
  findKeyWired = true;
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey || event.key.toLowerCase() !== 'f') return;
    const input = document.querySelector('#page [data-search]');
    if (!input) return;
    event.preventDefault();
    input.focus();
    input.select();
  });
}

// Pages share one page element: a draw whose page the person has left while it waited on the
// store (a newer `nav` gave new parameters) leaves the element to the newer draw.
export function leftMeanwhile(params) {
  return state.params !== params;
}

export async function renderStore(el, params = state.params) {
  stopCarousel();
  el.innerHTML = `${shopHead}<div class="skel" style="height:290px;border-radius:24px"></div>`
    + `<div class="section-title"><h2>เกมทั้งหมด</h2></div><div class="grid games">${skeletonCard.repeat(6)}</div>`;
  await loadGames();
  if (leftMeanwhile(params)) return;
  const games = state.games;
  if (!games.length) {
    el.innerHTML = `${shopHead}<div class="empty"><h3>ยังไม่มีเกมวางขาย</h3><p>เร็วๆ นี้</p></div>`;
    return;
  }
  const featured = games.filter((g) => g.cover_id).slice(0, 5);
  const apps = games.filter((g) => g.kind === 'app');
  const others = games.filter((g) => g.kind !== 'app');
  el.innerHTML = shopHead + shopToolbar
    + (featured.length ? featureHTML(featured) : '')
    + shelf('เกม', 'เกม', others)
    + shelf('แอพสำหรับไลฟ์', 'แอพ', apps);
  // One listener per banner and shelf, not one per card: a shop may hold a thousand.
  for (const part of $$('.feature, .grid.games', el)) {
    part.addEventListener('click', (event) => {
      const button = event.target.closest('[data-game]');
      if (button) nav('game', { id: button.dataset.game });
    });
  }
  wireFinding(el, games);
  wireFindKey();
  startCarousel(el);
}

// ---------------------------------------------------------------- game page

function buyOptions(g) {
  if (isOwned(g) || isFree(g) || !onSale(g)) return [];
  return [{ kind: 'lifetime', price: g.price_lifetime, label: 'ซื้อขาด', sub: 'จ่ายครั้งเดียว เล่นได้ตลอด' }];
}

function buyPanel(g, build, options) {
  const platform = state.info.platform === 'win' ? 'Windows' : 'Mac';
  const file = build ? `v${esc(build.version)} · ${Math.round((build.size || 0) / 1048576)} MB` : 'ยังไม่มีไฟล์';
  let html = `<div class="buy-head">${cover(g, 'thumb')}<div><h2>${titleHTML(g.title)}</h2><div class="small muted">${platform} · ${file}</div></div></div>`;
  if (g.pending_order) html += '<div class="note info">มีคำสั่งซื้อรอร้านตรวจสลิป อนุมัติแล้วเกมจะขึ้นในคลังเกม</div>';
  if (options.length) {
    html += '<h3>เลือกแบบที่ต้องการ</h3><div class="options">'
      + options.map((o, i) => `<label class="option${i === 0 ? ' on' : ''}">`
        + `<input type="radio" name="opt" value="${i}"${i === 0 ? ' checked' : ''} hidden><span class="radio"></span>`
        + `<span class="opt-text grow"><b>${esc(o.label)}</b><small class="block">${esc(o.sub)}</small></span>`
        + `<span class="opt-price">${baht(o.price)}</span></label>`).join('')
      + '</div><button type="button" class="btn primary block" data-buy>ชำระเงิน</button>';
  }
  if (isFree(g) && !isOwned(g)) {
    html += '<div class="free-box"><b>ใช้ฟรี</b>ไม่ต้องจ่ายเงิน กดรับแล้วโหลดได้ทันที</div>'
      + '<button type="button" class="btn primary block" data-claim>รับฟรี</button>';
  }
  if (isOwned(g)) html += `<button type="button" class="btn block" data-library>${icons.library}ไปที่คลังเกม</button>`;
  if (!isOwned(g) && !isFree(g) && !onSale(g)) html += '<p class="muted">เกมนี้ยังไม่เปิดขาย</p>';
  return html;
}

function mediaHTML(g, pictures) {
  if (!pictures.length) return cover(g, 'hero');
  let html = `<div class="media" title="กดเพื่อดูรูปใหญ่"><div class="media-bg" style="${esc(backgroundOf(pictures[0]))}"></div>`
    + `<img class="media-img fade" src="${esc(imgURL(pictures[0]))}" alt=""></div>`;
  if (pictures.length > 1) {
    html += '<div class="thumbs">' + pictures.map((id, i) => `<button type="button"${i === 0 ? ' class="on"' : ''} data-pic="${esc(id)}">`
      + `<img class="fade" src="${esc(imgURL(id))}" alt=""></button>`).join('') + '</div>';
  }
  return html;
}

export async function renderGame(el, params = state.params) {
  stopCarousel();
  const find = () => state.games.find((g) => g.id === params.id);
  let g = find();
  if (!g) {
    await loadGames();
    if (leftMeanwhile(params)) return;
    g = find();
  }
  if (!g) {
    nav('store');
    return;
  }
  const build = g.builds?.[state.info.platform];
  const options = buyOptions(g);
  const pictures = [...(g.shots || []), g.cover_id].filter(Boolean);

  el.innerHTML = `<div class="page-head"><button type="button" class="btn ghost small" data-back>${icons.back}ร้านค้า</button></div>
  <div class="game-page">
    <section class="game-main">
      ${mediaHTML(g, pictures)}
      <h1>${titleHTML(g.title)}</h1>
      ${g.tagline ? `<p class="lead">${esc(g.tagline)}</p>` : ''}
      <div class="desc">${esc(g.description)}</div>
    </section>
    <aside class="buy panel">${buyPanel(g, build, options)}</aside>
  </div>`;

  $('[data-back]', el).addEventListener('click', () => nav('store'));
  $('[data-library]', el)?.addEventListener('click', () => nav('library'));
  wirePictures(el);
  const claimButton = $('[data-claim]', el);
  claimButton?.addEventListener('click', () => claim(claimButton, g));
  const pay = $('[data-buy]', el);
  if (pay) {
    const chosen = () => options[Number($('input[name=opt]:checked', el)?.value ?? 0)] || options[0];
    const label = () => {
      pay.textContent = `ชำระเงิน ${baht(chosen().price)}`;
      for (const option of $$('.option', el)) option.classList.toggle('on', $('input', option).checked);
    };
    label();
    for (const input of $$('input[name=opt]', el)) input.addEventListener('change', label);
    pay.addEventListener('click', () => checkout(g, chosen()));
  }
  stagger(el);
}

function wirePictures(el) {
  const media = $('.media', el);
  if (!media) return;
  const big = $('.media-img', media);
  const backdrop = $('.media-bg', media);
  big.addEventListener('load', () => big.classList.remove('out'));
  media.addEventListener('click', () => modal(`<img class="zoom" src="${esc(big.src)}" alt="">`, { wide: true }));
  const thumbs = $$('[data-pic]', el);
  for (const thumb of thumbs) {
    thumb.addEventListener('click', () => {
      if (thumb.classList.contains('on')) return;
      for (const other of thumbs) other.classList.toggle('on', other === thumb);
      big.classList.add('out');
      setTimeout(() => {
        const address = imgURL(thumb.dataset.pic);
        if (big.src === new URL(address, location.href).href) big.classList.remove('out'); // no new load to wait for
        else big.src = address;
        backdrop.setAttribute('style', backgroundOf(thumb.dataset.pic));
      }, 200);
    });
  }
}

async function claim(button, g) {
  button.disabled = true;
  try {
    await api('POST', '/api/claim', { game_id: g.id });
    confetti(button);
    toast(`ได้ ${plainDirection(g.title)} แล้ว ไปติดตั้งที่คลังเกมได้เลย`, 'ok');
    await loadGames();
  } catch (e) {
    toast(e, 'error');
    button.disabled = false;
    return;
  }
  setTimeout(() => nav('game', { id: g.id }), 700);
}

// ---------------------------------------------------------------- checkout

export function checkout(g, option) {
  const config = state.config || {};
  const target = config.promptpay_id;
  // A target without a single digit can't name an account: as good as none.
  if (!String(target ?? '').replace(/\D/g, '')) {
    toast('ร้านยังไม่ได้ตั้งบัญชีพร้อมเพย์', 'error');
    return;
  }
  const dialog = modal(`<div class="checkout">
    <div class="pay-side">
      <div class="qr-box">${promptpaySVG(target, option.price)}</div>
      <p class="small muted center">สแกนด้วยแอปธนาคารไหนก็ได้ ยอดเงินกรอกให้แล้ว</p>
      <p class="center"><b>${esc(config.promptpay_name)}</b><br><span class="small muted">พร้อมเพย์ ${esc(maskTarget(target))}</span></p>
    </div>
    <div class="slip-side">
      <h3>${titleHTML(g.title)}</h3>
      <p class="muted">${esc(option.label)}</p>
      <div class="amount">${baht(option.price)}</div>
      <ol class="steps"><li>สแกน QR แล้วโอนตามยอดนี้</li><li>แนบรูปสลิปแล้วกดส่ง</li><li>ระบบตรวจสลิปให้อัตโนมัติ แล้วพาไปที่คลังเกม</li></ol>
      <button type="button" class="slip-drop" data-pick>${icons.upload}<span>แนบรูปสลิป</span></button>
      <div class="modal-actions"><button type="button" class="btn ghost" data-close>ยกเลิก</button><button type="button" class="btn primary" data-send disabled>ส่งสลิป</button></div>
    </div>
  </div>`, { wide: true });

  const drop = $('[data-pick]', dialog.el);
  const send = $('[data-send]', dialog.el);
  let slip = null;
  let picking = false;
  let sending = false;

  drop.addEventListener('click', async () => {
    if (picking) return; // one native file dialog at a time
    picking = true;
    try {
      const picked = await pickImage(1400, 0.85);
      if (!picked) return;
      slip = picked;
      drop.classList.add('has');
      drop.innerHTML = `<img src="${esc(picked.dataURL)}" alt=""><small>กดเพื่อเปลี่ยนรูป</small>`;
      if (!sending) send.disabled = false;
    } catch (e) {
      toast(e, 'error');
    } finally {
      picking = false;
    }
  });

  send.addEventListener('click', async () => {
    if (sending || !slip) return;
    sending = true;
    const sentSlip = slip;
    send.disabled = true;
    send.textContent = 'กำลังตรวจสลิป…';
    let order;
    try {
      const answer = await api('POST', '/api/orders', { game_id: g.id, kind: option.kind, slip_mime: slip.mime, slip_b64: slip.b64 });
      order = answer?.order || {};
    } catch (e) {
      toast(e, 'error');
      send.disabled = false;
      send.textContent = 'ส่งสลิป';
      return;
    } finally {
      sending = false;
    }
    if (order.status === 'rejected') {
      toast(order.note || 'สลิปนี้ใช้ไม่ได้', 'error');
      send.textContent = 'ส่งสลิป';
      send.disabled = slip === sentSlip; // only a slip picked since can go
      return;
    }
    sent(dialog, g, order);
  });
}

// After an accepted order: the success or waiting view, then the library or the order watch.
async function sent(dialog, g, order) {
  const approved = order.status === 'approved';
  const contact = state.config?.contact;
  dialog.el.innerHTML = approved
    ? `<div class="sent"><div class="big-check">${icons.check}</div><h3>ชำระเงินสำเร็จ</h3>
      <p class="muted">ตรวจสลิปแล้ว ${titleHTML(g.title)} อยู่ในคลังเกมของคุณแล้ว กำลังพาไปที่คลังเกม…</p>
      <div class="modal-actions center"><button type="button" class="btn primary" data-go-library>ไปที่คลังเกมเลย</button></div></div>`
    : `<div class="sent"><div class="big-check">${icons.check}</div><h3>ส่งสลิปแล้ว</h3>
      <p class="muted">ยังตรวจสลิปอัตโนมัติไม่ได้ ร้านจะตรวจให้ อนุมัติเมื่อไหร่แอพจะพาไปที่ ${titleHTML(g.title)} ในคลังเกมเอง เปิดแอพทิ้งไว้ได้เลย</p>
      ${contact ? `<p class="small muted">ติดต่อร้าน: ${esc(contact)}</p>` : ''}
      <div class="modal-actions center"><button type="button" class="btn primary" data-close>ตกลง</button></div></div>`;
  setTimeout(() => {
    const check = $('.big-check', dialog.el);
    if (check?.isConnected) confetti(check);
  }, 120);

  let moved = false;
  let timer = 0;
  const moveToLibrary = () => {
    if (moved) return;
    moved = true;
    clearTimeout(timer);
    dialog.close();
    nav('library', { highlight: g.id });
  };
  if (approved) $('[data-go-library]', dialog.el).addEventListener('click', moveToLibrary);

  // The order stands whether or not the list reloads: say so, and carry on all the same.
  try {
    await loadGames();
  } catch (e) {
    toast(errText(e), 'error');
  }
  if (approved) {
    if (!moved) timer = setTimeout(moveToLibrary, 2400);
    return;
  }
  if (order.id !== undefined && order.id !== null) watchOrder({ ...order, game_title: order.game_title || g.title });
  if (state.page === 'game' && state.params?.id === g.id) nav('game', { id: g.id });
}
