// The PromptPay payload, its checksum, the masked account, and the QR drawing read back by
// an independent decoder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import qrcode from 'qrcode-generator';
import jsQR from 'jsqr';

import { crc16, maskTarget, promptpayPayload, promptpaySVG } from '../../frontend/js/promptpay.js';

globalThis.qrcode = qrcode; // the page loads the same library as a classic script

// Reads a payload back into its data objects, checking every length on the way.
function objects(text) {
  const found = [];
  for (let at = 0; at < text.length;) {
    const id = text.slice(at, at + 2);
    const length = Number(text.slice(at + 2, at + 4));
    assert.match(text.slice(at + 2, at + 4), /^\d\d$/);
    const value = text.slice(at + 4, at + 4 + length);
    assert.equal(value.length, length, `object ${id} is cut short`);
    found.push([id, value]);
    at += 4 + length;
  }
  return found;
}

test('the worked examples and the checksum check value', () => {
  assert.equal(crc16('123456789'), '29B1');
  assert.equal(promptpayPayload('0812345678', 250),
    '00020101021229370016A000000677010111011300668123456785802TH53037645406250.0063047D89');
  assert.equal(promptpayPayload('081-234-5678'),
    '00020101021129370016A000000677010111011300668123456785802TH530376463045D82');
  // The checksum is always four digits, with leading zeros.
  assert.equal(crc16(''), 'FFFF');
  const small = [...Array(2000).keys()].map((n) => crc16(String(n))).find((c) => c.startsWith('0'));
  assert.match(small, /^0[0-9A-F]{3}$/);
});

test('the account object follows the number of digits', () => {
  const cases = [
    ['0812345678', '01', '0066812345678'],
    ['812345678', '01', '0000812345678'], // no leading 0: padded as it is
    [' 08 1234-5678 ', '01', '0066812345678'],
    ['1234567890123', '02', '1234567890123'],
    ['1-2345-67890-12-3', '02', '1234567890123'],
    ['12345678901234', '02', '12345678901234'],
    ['123456789012345', '03', '123456789012345'],
    [812345678, '01', '0000812345678'],
    ['tel: 081a234b5678', '01', '0066812345678'],
  ];
  for (const [target, id, value] of cases) {
    const merchant = objects(promptpayPayload(target, 250)).find(([key]) => key === '29')[1];
    assert.deepEqual(objects(merchant), [['00', 'A000000677010111'], [id, value]], String(target));
  }
});

test('the amount object and the point of initiation', () => {
  const cases = [
    [250, '12', '250.00'],
    [99.5, '12', '99.50'],
    [0, '11', undefined],
    [undefined, '11', undefined],
    [null, '11', undefined],
    [-5, '11', undefined],
    [NaN, '11', undefined],
  ];
  for (const [amount, initiation, money] of cases) {
    const payload = promptpayPayload('0812345678', amount);
    const map = new Map(objects(payload));
    assert.equal(map.get('01'), initiation, `amount ${amount}`);
    assert.equal(map.get('54'), money, `amount ${amount}`);
    assert.deepEqual([...map.keys()], ['00', '01', '29', '58', '53', ...(money ? ['54'] : []), '63']);
    assert.equal(map.get('63'), crc16(payload.slice(0, -4)));
  }
  assert.match(promptpayPayload('0812345678', 99.5), /540599\.50/);
});

test('no input makes the payload throw', () => {
  for (const target of [undefined, null, '', 'abc', {}, [], 0]) {
    const payload = promptpayPayload(target, undefined);
    assert.equal(objects(payload).at(-1)[0], '63');
  }
});

test('the masked target', () => {
  const cases = [
    ['0812345678', '081-xxx-5678'],
    ['081-234-5678', '081-xxx-5678'],
    ['1234567890123', '12xxxxxxx0123'],
    ['123456789012345', '12xxxxxxxxx2345'],
    ['123456', '123456'],
    ['66812345678', '66xxxxx5678'],
    ['', ''],
  ];
  for (const [target, want] of cases) assert.equal(maskTarget(target), want, target);
});

// Paints the SVG's path (the library draws each dark cell as "M x,y l4,0 0,4 -4,0 0,-4z")
// into a grey-level picture with a white quiet zone, as a screen would show it.
function rasterise(svg) {
  const size = Number(svg.match(/viewBox="0 0 (\d+) \1"/)[1]);
  const border = 16;
  const width = size + 2 * border;
  const pixels = new Uint8ClampedArray(width * width * 4).fill(255);
  const path = svg.match(/<path d="([^"]*)"/)[1];
  for (const [, x, y] of path.matchAll(/M(\d+),(\d+)l4,0 0,4 -4,0 0,-4z/g)) {
    for (let dy = 0; dy < 4; dy++) {
      for (let dx = 0; dx < 4; dx++) {
        const at = ((Number(y) + dy + border) * width + Number(x) + dx + border) * 4;
        pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
      }
    }
  }
  return { pixels, width };
}

test('the drawn QR code reads back as the payload', () => {
  for (const [target, amount] of [['0812345678', 250], ['1234567890123', 99.5], ['081-234-5678', undefined]]) {
    const svg = promptpaySVG(target, amount);
    assert.doesNotMatch(svg, /width="\d+px"/, 'scalable: the style sizes it');
    assert.match(svg, /viewBox="0 0 \d+ \d+"/);
    const { pixels, width } = rasterise(svg);
    const read = jsQR(pixels, width, width);
    assert.ok(read, `a code for ${target}`);
    assert.equal(read.data, promptpayPayload(target, amount));
  }
});
