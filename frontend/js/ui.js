// Page toolkit: the way to the native side and the store, escaping, display formats,
// toasts, confetti, dialogs, questions, pictures and the icon set.
// No top-level DOM access: node imports this module to test the pure functions.

// The native App object. Every method call becomes window.zuvo.call(name, args), which
// resolves with the method's JSON result or rejects with its plain failure text.
export function bridge() {
  return new Proxy({}, {
    get(_, name) {
      // Not a thenable, so an awaited bridge() stays the bridge.
      if (typeof name !== 'string' || name === 'then') return undefined;
      return (...args) => window.zuvo.call(name, args);
    },
  });
}

// The store server, through the native Request method (which adds the sign-in token).
export function api(method, path, body = null) {
  return bridge().Request(method, path, body);
}

const escapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => escapes[c]);
}

// Direction controls (embeddings, overrides, isolates) in a title would turn the text after
// them around: a title shows without them, isolated from the text beside it.
const directionControls = /[\u202A-\u202E\u2066-\u2069]/g;

export function plainDirection(value) {
  return String(value ?? '').replace(directionControls, '');
}

export function titleHTML(value) {
  return `<bdi>${esc(plainDirection(value))}</bdi>`;
}

// The form of a text that search compares: Latin lower-cased without accents (NFKD splits
// them off), Thai without its tone marks and the vowels written above or below the line, so
// that a player who types "เกม" finds "เก้ม" and "cafe" finds "Café". Runs of space count once.
const searchMarks = /[\u0300-\u036F\u0E31\u0E34-\u0E3A\u0E47-\u0E4E]/g;

export function searchKey(value) {
  return plainDirection(value).normalize('NFKD').replace(searchMarks, '').toLowerCase().replace(/\s+/g, ' ').trim();
}

// Whether a title holds the query, both in their search form; an empty query holds everywhere.
export function matchesSearch(title, query) {
  return searchKey(title).includes(searchKey(query));
}

export function $(selector, root = document) {
  return root.querySelector(selector);
}

export function $$(selector, root = document) {
  return [...root.querySelectorAll(selector)];
}

export function baht(n) {
  return '฿' + Number(n || 0).toLocaleString('th-TH', { maximumFractionDigits: 3 });
}

// "13 ธ.ค. 68 14:05" (Buddhist era, local time zone); "-" when there is no moment.
export function dateTime(ms) {
  if (!ms) return '-';
  return new Date(ms).toLocaleString('th-TH', {
    day: 'numeric', month: 'short', year: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
  });
}

// "13 ธ.ค. 2568"
export function dateOnly(ms) {
  return new Date(ms).toLocaleDateString('th-TH', { day: 'numeric', month: 'short', year: 'numeric' });
}

const KiB = 1024;
const MiB = 1024 * 1024;

export function size(bytes) {
  if (!bytes) return '0 MB';
  if (bytes < MiB) return Math.max(1, Math.round(bytes / KiB)) + ' KB';
  const mb = bytes / MiB;
  return (bytes < 100 * MiB ? mb.toFixed(1) : String(Math.round(mb))) + ' MB';
}

// Display text of a failure: native failures are plain texts, page failures are errors.
export function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string' && e.message !== '') return e.message;
  return String(e);
}

function afterTwoFrames(fn) {
  requestAnimationFrame(() => requestAnimationFrame(fn));
}

export function toast(message, kind = 'info') {
  const el = document.createElement('div');
  el.className = `toast ${kind}`;
  el.textContent = errText(message);
  $('#toasts').append(el);
  afterTwoFrames(() => el.classList.add('show'));
  setTimeout(() => {
    el.classList.add('hide');
    setTimeout(() => el.remove(), 300);
  }, kind === 'error' ? 5200 : 3200);
  return el;
}

export const confettiColours = ['#1497d4', '#ffd84a', '#ff7a9a', '#3fcf6a', '#9fe6ff', '#ff8a3d'];

export function confetti(at) {
  if (matchMedia('(prefers-reduced-motion: reduce)').matches) return;
  let x = innerWidth / 2;
  let y = innerHeight / 2;
  if (at instanceof Element) {
    const r = at.getBoundingClientRect();
    x = r.left + r.width / 2;
    y = r.top + r.height / 2;
  }
  for (let i = 0; i < 34; i++) {
    const bit = document.createElement('i');
    bit.className = 'confetto';
    bit.style.background = confettiColours[i % 6];
    bit.style.left = x + 'px';
    bit.style.top = y + 'px';
    if (i % 3 === 0) bit.style.borderRadius = '50%';
    document.body.append(bit);
    const angle = Math.random() * 2 * Math.PI;
    const power = 90 + 170 * Math.random();
    const spin = (Math.random() - 0.5) * 900;
    const duration = 1000 + 500 * Math.random();
    const dx = Math.cos(angle) * power;
    const dy = Math.sin(angle) * power - 80;
    const centre = 'translate(-50%, -50%)';
    const animation = bit.animate([
      { transform: `${centre} translate(0, 0) rotate(0deg) scale(0.6)`, opacity: 1 },
      { transform: `${centre} translate(${dx}px, ${dy}px) rotate(${spin / 2}deg) scale(1)`, opacity: 1, offset: 0.55 },
      { transform: `${centre} translate(${1.15 * dx}px, ${dy + 160}px) rotate(${spin}deg) scale(0.9)`, opacity: 0 },
    ], { duration, easing: 'cubic-bezier(.2,.75,.3,1)', fill: 'forwards' });
    animation.onfinish = () => bit.remove();
  }
}

// What the keyboard can reach while dialogs are open: only the topmost one. Everything
// behind it (the app, lower dialogs) is inert, and Tab wraps around inside it.
const focusable = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function openDialogs() {
  return $$('#modals > .modal-wrap:not(.closing)');
}

function updateInert() {
  const open = openDialogs();
  const top = open[open.length - 1];
  const app = $('#app');
  if (app) app.inert = Boolean(top);
  for (const wrap of $$('#modals > .modal-wrap')) wrap.inert = wrap !== top;
}

// Keeps Tab and Shift+Tab inside the dialog `el`: from its last stop to its first and back.
function trapTab(el, e) {
  const stops = $$(focusable, el).filter((node) => node.getClientRects().length && !node.closest('[inert]'));
  if (!stops.length) {
    e.preventDefault();
    el.focus({ preventScroll: true });
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const at = document.activeElement;
  if (e.shiftKey && (at === first || at === el || !el.contains(at))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (at === last || !el.contains(at))) {
    e.preventDefault();
    first.focus();
  }
}

// Opens a dialog; closes on Escape, a press on the backdrop, or a click on [data-close].
export function modal(html, { wide = false, onClose = null } = {}) {
  const wrap = document.createElement('div');
  wrap.className = 'modal-wrap';
  const el = document.createElement('div');
  el.className = wide ? 'modal wide' : 'modal';
  el.setAttribute('role', 'dialog');
  el.innerHTML = html;
  wrap.append(el);
  $('#modals').append(wrap);
  afterTwoFrames(() => wrap.classList.add('show'));
  // The dialog takes the focus, so that Enter or Space can't press the button that opened
  // it a second time; the focus goes back there when the dialog closes.
  const opener = document.activeElement;
  el.tabIndex = -1;
  el.focus({ preventScroll: true });

  updateInert();

  let closed = false;
  const isTop = () => openDialogs().at(-1) === wrap;
  const onKey = (e) => {
    if (e.key === 'Escape') close(); // one Escape closes every open dialog
    else if (e.key === 'Tab' && isTop()) trapTab(el, e);
  };
  function close() {
    if (closed) return;
    closed = true;
    wrap.classList.add('closing');
    setTimeout(() => wrap.remove(), 190);
    document.removeEventListener('keydown', onKey);
    const hadFocus = el.contains(document.activeElement);
    updateInert();
    if (hadFocus && opener instanceof HTMLElement && opener.isConnected) {
      opener.focus({ preventScroll: true });
    }
    if (onClose) onClose();
  }
  document.addEventListener('keydown', onKey);
  wrap.addEventListener('mousedown', (e) => {
    if (e.target === wrap) close();
  });
  el.addEventListener('click', (e) => {
    if (e.target.closest('[data-close]')) close();
  });
  return { el, close };
}

// A yes/no question (true/false) or a one-field question (trimmed text/null). Never fails.
export function ask({ title, body = '', input = null, ok = 'ตกลง', danger = false }) {
  return new Promise((resolve) => {
    let answered = false;
    const field = input
      ? `<label class="field"><span>${esc(input.label)}</span><input type="${esc(input.type || 'text')}" value="${esc(input.value)}" placeholder="${esc(input.placeholder)}"></label>`
      : '';
    const dialog = modal(
      `<h3>${esc(title)}</h3>${body ? `<p class="muted">${body}</p>` : ''}${field}
      <div class="modal-actions"><button type="button" class="btn ghost" data-close>ยกเลิก</button><button type="button" class="btn ${danger ? 'danger' : 'primary'}" data-ok>${esc(ok)}</button></div>`,
      {
        onClose() {
          if (answered) return;
          answered = true;
          resolve(input ? null : false);
        },
      },
    );
    const box = input ? $('input', dialog.el) : null;
    const confirm = () => {
      if (answered) return;
      answered = true;
      resolve(box ? box.value.trim() : true);
      dialog.close();
    };
    $('[data-ok]', dialog.el).addEventListener('click', confirm);
    if (box) {
      box.focus();
      box.select();
      box.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          confirm();
        }
      });
    }
  });
}

export const badPicture = 'เปิดรูปนี้ไม่ได้ ใช้ไฟล์ JPG หรือ PNG แทนนะ';

// Shrinks a picture to at most maxSide on its longer side, on white, as a JPEG.
export function compressImage(dataURL, maxSide = 1400, quality = 0.85) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      const w0 = img.naturalWidth;
      const h0 = img.naturalHeight;
      if (!w0 || !h0) {
        reject(badPicture);
        return;
      }
      const scale = Math.min(1, maxSide / Math.max(w0, h0));
      const canvas = document.createElement('canvas');
      canvas.width = Math.round(w0 * scale);
      canvas.height = Math.round(h0 * scale);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
      const url = canvas.toDataURL('image/jpeg', quality);
      resolve({ dataURL: url, mime: 'image/jpeg', b64: url.slice(url.indexOf(',') + 1) });
    };
    img.onerror = () => reject(badPicture);
    img.src = dataURL;
  });
}

export async function pickImage(maxSide, quality) {
  const dataURL = await bridge().PickImage();
  if (!dataURL) return null;
  return compressImage(dataURL, maxSide, quality);
}

// Line icons on a 24 × 24 view box; the style gives them size, stroke and colour.
const line = (body) => `<svg class="ico" viewBox="0 0 24 24" aria-hidden="true">${body}</svg>`;

export const icons = {
  // The brand mark: a round river-blue buddy. The style blinks `eyes` and squishes `face`.
  mark: `<svg class="mark" viewBox="0 0 48 48" aria-hidden="true"><g class="face">`
    + '<path d="M24 4.5c12 0 20.5 7.8 20.5 19.6C44.5 36 36 43.5 24 43.5S3.5 36 3.5 24.1C3.5 12.3 12 4.5 24 4.5z" fill="#1497d4"/>'
    + '<path d="M5.2 30.5C8 38.6 15.2 43.5 24 43.5s16-4.9 18.8-13c-4 5-10.6 8-18.8 8s-14.8-3-18.8-8z" fill="#0d76a8"/>'
    + '<ellipse cx="15.5" cy="12.8" rx="5.2" ry="2.8" transform="rotate(-28 15.5 12.8)" fill="#fff" opacity=".35"/>'
    + '<circle cx="12.2" cy="28.6" r="2.8" fill="#ff7a9a" opacity=".8"/><circle cx="35.8" cy="28.6" r="2.8" fill="#ff7a9a" opacity=".8"/>'
    + '<path d="M19.6 29.2c2.5 2.6 6.3 2.6 8.8 0" fill="none" stroke="#17283a" stroke-width="2.4" stroke-linecap="round"/>'
    + '<g class="eyes"><ellipse cx="17.2" cy="21.6" rx="3" ry="3.9" fill="#17283a"/><ellipse cx="30.8" cy="21.6" rx="3" ry="3.9" fill="#17283a"/>'
    + '<circle cx="18.3" cy="20.2" r="1.1" fill="#fff"/><circle cx="31.9" cy="20.2" r="1.1" fill="#fff"/></g>'
    + '<path d="M33.5 5.8l1.3 3 3 1.3-3 1.3-1.3 3-1.3-3-3-1.3 3-1.3z" fill="#ffd84a"/>'
    + '</g></svg>',
  store: line('<path d="M5 8h14l-1.2 12H6.2L5 8z"/><path d="M9 10V7a3 3 0 0 1 6 0v3"/>'),
  library: line('<rect x="2" y="6" width="20" height="12" rx="6"/><path d="M7.5 10v4M5.5 12h4"/><circle cx="15.5" cy="10.8" r="1.2"/><circle cx="18" cy="13.6" r="1.2"/>'),
  orders: line('<path d="M6 3h12v17.5l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5-2 1.5V3z"/><path d="M9 8h6M9 12h4"/>'),
  admin: line('<path d="M12 3l8 3v5.5c0 4.7-3.3 8.5-8 9.5-4.7-1-8-4.8-8-9.5V6l8-3z"/><path d="M8.7 12l2.3 2.3 4.3-4.6"/>'),
  logout: line('<path d="M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4"/><path d="M9 8l-4 4 4 4"/><path d="M5 12h11"/>'),
  back: line('<path d="M15 5l-7 7 7 7"/>'),
  play: line('<path d="M8 5.5v13l10.5-6.5L8 5.5z" fill="currentColor"/>'),
  download: line('<path d="M12 4v11"/><path d="M7 10.5l5 5 5-5"/><path d="M5 20h14"/>'),
  check: line('<path d="M5 12.5l4.5 4.5L19 7.5"/>'),
  upload: line('<path d="M5 4h14"/><path d="M12 20V9"/><path d="M7 13.5l5-5 5 5"/>'),
  trash: line('<path d="M4 7h16"/><path d="M9 7V4.5h6V7"/><path d="M6 7l1 13h10l1-13"/><path d="M10 11v5.5M14 11v5.5"/>'),
  plus: line('<path d="M12 5v14M5 12h14"/>'),
  refresh: line('<path d="M20 12a8 8 0 1 1-2.4-5.7"/><path d="M20 4.5V9h-4.5"/>'),
};
