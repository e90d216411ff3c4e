// Pure functions of the page toolkit, run in node (ui.js touches no DOM at import).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { baht, dateOnly, dateTime, errText, esc, size } from '../../frontend/js/ui.js';

test('esc replaces exactly the five markup characters', () => {
  assert.equal(esc(`<img src=x onerror="a('b')">&`), '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;');
  const untouched = 'ก ข ฿1,250 / \\ ` = ; : % # é \u00a0 \n\t';
  assert.equal(esc(untouched), untouched);
  assert.equal(esc('&amp;'), '&amp;amp;');
  assert.equal(esc(null), '');
  assert.equal(esc(undefined), '');
  assert.equal(esc(0), '0');
  assert.equal(esc(false), 'false');
});

test('size follows the KB and MB steps', () => {
  const cases = [
    [0, '0 MB'], [null, '0 MB'], [undefined, '0 MB'],
    [1, '1 KB'], [511, '1 KB'], [1536, '2 KB'], [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'], [1_572_864, '1.5 MB'], [104_857_599, '100.0 MB'],
    [104_857_600, '100 MB'], [1_073_741_824, '1024 MB'],
  ];
  for (const [bytes, want] of cases) assert.equal(size(bytes), want, `size(${bytes})`);
});

test('baht groups digits and keeps at most three decimals', () => {
  const cases = [
    [1250, '฿1,250'], [99.5, '฿99.5'], [null, '฿0'], [undefined, '฿0'], [0, '฿0'],
    [1234567.12345, '฿1,234,567.123'], [20.0, '฿20'], [0.1 + 0.2, '฿0.3'],
  ];
  for (const [n, want] of cases) assert.equal(baht(n), want, `baht(${n})`);
});

test('dates read in the Thai calendar, in the local time zone', () => {
  const saved = process.env.TZ;
  try {
    process.env.TZ = 'Asia/Bangkok';
    const moment = Date.UTC(2025, 11, 13, 7, 5); // 14:05 in Bangkok
    assert.equal(dateTime(moment), '13 ธ.ค. 68 14:05');
    assert.equal(dateOnly(moment), '13 ธ.ค. 2568');
    assert.equal(dateTime(Date.UTC(2026, 0, 2, 23, 7)), '3 ม.ค. 69 06:07'); // 24-hour clock, next local day
    assert.equal(dateTime(Date.UTC(2025, 11, 12, 17, 0)), '13 ธ.ค. 68 00:00'); // midnight is 00, not 24
    assert.equal(dateTime(Date.UTC(2025, 11, 13, 11, 59)), '13 ธ.ค. 68 18:59');
    assert.equal(dateTime(0), '-');
    assert.equal(dateTime(null), '-');
    assert.equal(dateTime(undefined), '-');
    assert.equal(dateOnly(0), '1 ม.ค. 2513');

    process.env.TZ = 'America/New_York';
    assert.equal(dateOnly(0), '31 ธ.ค. 2512');
    assert.equal(dateTime(moment), '13 ธ.ค. 68 02:05');
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

test('errText shows texts as they are and errors by their message', () => {
  assert.equal(errText('ต่อเซิร์ฟเวอร์ไม่ได้'), 'ต่อเซิร์ฟเวอร์ไม่ได้');
  assert.equal(errText(''), '');
  assert.equal(errText(new Error('boom')), 'boom');
  assert.equal(errText(new Error('')), 'Error');
  assert.equal(errText({ message: 'from a record' }), 'from a record');
  assert.equal(errText(42), '42');
  assert.equal(errText(null), 'null');
});

test('the icon set: every icon, line drawings on 24 × 24, and the brand mark as the app icon draws it', async () => {
  const { icons } = await import('../../frontend/js/ui.js');
  const names = ['mark', 'store', 'library', 'orders', 'admin', 'logout', 'back', 'play', 'download', 'check', 'upload', 'trash', 'plus', 'refresh'];
  assert.deepEqual(Object.keys(icons).sort(), [...names].sort());
  for (const name of names.filter((n) => n !== 'mark')) {
    assert.match(icons[name], /^<svg class="ico" viewBox="0 0 24 24" aria-hidden="true">.+<\/svg>$/, name);
  }
  assert.match(icons.play, /fill="currentColor"/, 'play is a solid triangle');

  const mark = icons.mark;
  assert.match(mark, /^<svg class="mark" /);
  assert.match(mark, /<g class="face">.*<g class="eyes">.*<\/g>.*<\/g><\/svg>$/);
  // The application icon is the same drawing: the same shapes in the same order.
  const { readFile } = await import('node:fs/promises');
  const appIcon = await readFile(new URL('../../assets/zuvo.svg', import.meta.url), 'utf8');
  const shapes = (svg) => [...svg.matchAll(/<(path|ellipse|circle)\s([^>]*?)\/>/g)].map((m) => `${m[1]} ${m[2].replace(/\s+/g, ' ').trim()}`);
  assert.ok(shapes(mark).length >= 8);
  assert.deepEqual(shapes(appIcon), shapes(mark));
});

test('search forgives case, accents, Thai tone and upper and lower vowel marks, and extra space', async () => {
  const { matchesSearch, searchKey } = await import('../../frontend/js/ui.js');
  const found = [
    ['Lantern Koi', 'lantern'], ['Lantern Koi', 'KOI'], ['Café Racer', 'cafe'], ['CAFÉ', 'café'],
    ['เกมผจญภัยเมืองเก่า', 'ผจญภัย'], ['ตุ๊กตุ๊ก', 'ตกตก'], ['ตุ๊กตุ๊ก', 'ตุกตุก'], ['น้ำตก', 'นำตก'],
    ['เจ้าของร้าน', 'เจาของราน'], ['ไม้ไผ่', 'ไมไผ'], ['Muay  Legends', 'muay legends'], ['Tuk Tuk', ''],
    ['\u202Eมวยไทย', 'มวยไทย'], ['ﬁsh', 'fish'],
  ];
  for (const [title, query] of found) assert.ok(matchesSearch(title, query), `${query} in ${title}`);
  const missed = [['Lantern Koi', 'lanterns'], ['เกม', 'เกมส์'], ['ตุ๊กตุ๊ก', 'ตาก'], ['Koi', 'k o i'], ['กา', 'ขา']];
  for (const [title, query] of missed) assert.ok(!matchesSearch(title, query), `${query} not in ${title}`);
  // Leading vowels and the consonants stay: only marks above and below the line go.
  assert.equal(searchKey('เก้า'), 'เกา');
  assert.equal(searchKey('กั้น'), 'กน');
});
