// PromptPay QR: the EMVCo merchant-presented payload with the Thai PromptPay profile, its
// drawing as SVG through the QR library (the global `qrcode` of vendor/qrcode.js), and the
// masked account shown under the code. No DOM access: node imports this module to test it.

const promptpayApplication = 'A000000677010111';

// One data object: two-digit id, two-digit length, value.
function field(id, value) {
  return id + String(value.length).padStart(2, '0') + value;
}

// CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, no reflection, no final XOR.
export function crc16(text) {
  let crc = 0xffff;
  for (let i = 0; i < text.length; i++) {
    crc ^= (text.charCodeAt(i) & 0xff) << 8;
    for (let bit = 0; bit < 8; bit++) {
      crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
    }
  }
  return crc.toString(16).toUpperCase().padStart(4, '0');
}

function digitsOf(target) {
  return String(target ?? '').replace(/\D/g, '');
}

// The account object inside 29: e-wallet (03), national or tax ID (02), or mobile (01).
function account(digits) {
  if (digits.length >= 15) return field('03', digits);
  if (digits.length >= 13) return field('02', digits);
  return field('01', digits.replace(/^0/, '66').padStart(13, '0'));
}

// An amount is present only when it is a number above 0.
function amountText(amount) {
  const value = typeof amount === 'number' ? amount : Number(amount ?? NaN);
  return Number.isFinite(value) && value > 0 ? value.toFixed(2) : '';
}

export function promptpayPayload(target, amount) {
  const money = amountText(amount);
  let payload = field('00', '01')
    + field('01', money ? '12' : '11')
    + field('29', field('00', promptpayApplication) + account(digitsOf(target)))
    + field('58', 'TH')
    + field('53', '764');
  if (money) payload += field('54', money);
  payload += '6304';
  return payload + crc16(payload);
}

export function promptpaySVG(target, amount) {
  const code = globalThis.qrcode(0, 'M');
  code.addData(promptpayPayload(target, amount));
  code.make();
  return code.createSvgTag({ cellSize: 4, margin: 0, scalable: true });
}

// "081-xxx-5678" for a phone number; otherwise two digits, an x per digit beyond six, four digits.
export function maskTarget(target) {
  const digits = digitsOf(target);
  if (digits.length === 10) return `${digits.slice(0, 3)}-xxx-${digits.slice(-4)}`;
  return digits.slice(0, 2) + 'x'.repeat(Math.max(0, digits.length - 6)) + digits.slice(-4);
}
