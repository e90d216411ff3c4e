// The settings page: where new games are installed (the games folder) and how much room its
// drive has. Games already installed stay in the folder they were installed to.
import { $, bridge, esc, size, toast } from './ui.js';
import { state } from './app.js';
import { leftMeanwhile } from './store.js';

const GiB = 1024 * 1024 * 1024;

// "120.5 GB" for a drive's free room; smaller amounts as the toolkit's sizes.
export function roomText(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return 'ไม่ทราบ';
  return n >= GiB ? `${(n / GiB).toFixed(1)} GB` : size(n);
}

function folderPanel(folder) {
  const free = `ที่ว่างในไดรฟ์นี้ ${esc(roomText(folder.free))}`;
  const which = folder.default ? '<span class="chip">ค่าเริ่มต้น</span>' : '';
  return `<section class="panel settings-panel" data-games-folder>
    <h3>โฟลเดอร์เกม</h3>
    <p class="small muted">เกมที่ติดตั้งใหม่จะอยู่ในโฟลเดอร์นี้ เกมที่ติดตั้งไว้แล้วอยู่ที่เดิม ย้ายได้จากคลังเกม</p>
    <div class="folder-now"><code class="folder-path" data-folder-path dir="ltr">${esc(folder.path)}</code>${which}</div>
    <p class="small" data-folder-free>${free}</p>
    <form class="folder-form" data-folder-form>
      <label class="small muted" for="games-folder">เปลี่ยนเป็นโฟลเดอร์อื่น (ไดรฟ์ไหนก็ได้)</label>
      <div class="row gap">
        <input id="games-folder" name="folder" data-folder-input dir="ltr" autocomplete="off" spellcheck="false"
          placeholder="${state.info.platform === 'win' ? 'D:\\Games' : '/Volumes/Games'}">
        <button type="submit" class="btn primary" data-folder-save>ใช้โฟลเดอร์นี้</button>
      </div>
      ${folder.default ? '' : '<button type="button" class="btn ghost small" data-folder-reset>กลับไปใช้โฟลเดอร์เริ่มต้น</button>'}
    </form>
  </section>`;
}

async function choose(el, text) {
  const button = $('[data-folder-save]', el);
  if (button) button.disabled = true;
  try {
    await bridge().SetGamesFolder(text);
  } catch (e) {
    toast(e, 'error');
    if (button) button.disabled = false;
    return;
  }
  toast(text ? 'เปลี่ยนโฟลเดอร์เกมแล้ว เกมที่ติดตั้งใหม่จะไปอยู่ที่นี่' : 'กลับไปใช้โฟลเดอร์เริ่มต้นแล้ว', 'ok');
  await drawFolder(el);
}

async function drawFolder(el) {
  const slot = $('[data-settings-body]', el);
  let folder;
  try {
    folder = await bridge().GamesFolder();
  } catch (e) {
    slot.innerHTML = `<div class="empty"><h3>อ่านการตั้งค่าไม่ได้</h3><p>${esc(e)}</p></div>`;
    return;
  }
  if (!slot.isConnected) return;
  slot.innerHTML = folderPanel(folder);
  $('[data-folder-form]', slot).addEventListener('submit', (event) => {
    event.preventDefault();
    const text = $('[data-folder-input]', slot).value.trim();
    if (!text) {
      toast('ใส่ที่อยู่ของโฟลเดอร์ก่อน', 'error');
      return;
    }
    choose(el, text);
  });
  $('[data-folder-reset]', slot)?.addEventListener('click', () => choose(el, ''));
}

export async function renderSettings(el, params = state.params) {
  el.innerHTML = '<div class="page-head"><h2>ตั้งค่า</h2></div><div data-settings-body><div class="spinner"></div></div>';
  if (leftMeanwhile(params)) return;
  await drawFolder(el);
}
