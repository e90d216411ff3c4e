// Benchmark of the shop side's pages in Chromium through zuvo-devshell against a real
// zuvo-store, run by hand (never by CI):
//   - navigation to the drawn shop (banner and cards) for the demo store, beside the same
//     boot against an empty store (baseline "empty store": boot, sign-in check, one list);
//   - scripting time (on the page thread, once the list has come) of renderStore and renderLibrary for
//     catalogues of 10, 100 and 1,000 games made through the store's API, every game owned,
//     beside the same draws of an empty catalogue (baseline "no games"); style and layout
//     of the drawn page are shown apart.
//   - one key typed into the shop's search with the largest catalogue drawn: the scripting of
//     its input handler, then the style and layout of the narrowed shop, for the first key
//     (the whole shop narrows) and for the key that takes it back (Backspace: every card returns).
// Aim: 1,000 games draw in under 150 ms of scripting, growing no faster than the count; a key
// in the search redraws in under 16 ms of scripting and 50 ms of style and layout.
//
//   ZUVO_BUILD=build node bench/pages/run.mjs [runs, default 7] [largest catalogue, default 1000]
import { launchBrowser, startDevshell } from '../../tests/e2e/lib/devshell.mjs';
import { openLauncher } from '../../tests/e2e/lib/pages.mjs';
import { signInThroughStore } from '../../tests/e2e/lib/signin.mjs';
import { api, createGame, signIn, tinyPng } from '../../tests/e2e/lib/store-client.mjs';
import { startStore } from '../../tests/e2e/lib/store.mjs';

const runs = Number(process.argv[2] ?? 7);
const largest = Number(process.argv[3] ?? 1000);
const OWNER = 'owner@zuvo.test';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`.padStart(10);

// Marks the moment the shop shows its cards (or its empty view).
function markShopDrawn() {
  new MutationObserver((_, observer) => {
    if (document.querySelector('#page .card:not(.skel-card), #page .empty')) {
      window.shopDrawnAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

async function signedInLauncher(browser, store, email) {
  const shell = await startDevshell({ server: store.url });
  const opened = await openLauncher(browser, shell, { initScript: markShopDrawn, contextOptions: { bypassCSP: true } });
  await opened.page.click('[data-google]');
  await signInThroughStore(browser, shell, { email, name: email.split('@')[0] });
  await opened.page.locator('#page .card:not(.skel-card), #page .empty').first().waitFor();
  return { shell, ...opened };
}

// Reloads the launcher `runs` times; the median time from navigation start to the drawn shop.
async function navigationToShop(page) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    await page.reload();
    times.push(await page.waitForFunction(() => window.shopDrawnAt).then((h) => h.jsonValue()));
  }
  return median(times);
}

// Median time of one page draw on the page thread: from the moment the game list has
// arrived (the shell stores it in the page state) to the end of the draw, then the style and
// layout of what was drawn, forced at once. The wait for the store is left out.
async function drawCost(page, module, name) {
  const scripting = [];
  const rendering = [];
  for (let i = 0; i < runs; i++) {
    const cost = await page.evaluate(async ([module, name]) => {
      const app = await import('/js/app.js');
      let games = app.state.games;
      let listedAt = 0;
      Object.defineProperty(app.state, 'games', {
        configurable: true,
        enumerable: true,
        get: () => games,
        set: (value) => {
          games = value;
          listedAt = performance.now();
        },
      });
      try {
        const el = document.querySelector('#page');
        await (await import(`/js/${module}.js`))[name](el); // the current page's parameters
        const drawn = performance.now();
        void el.offsetHeight;
        return { scripting: drawn - listedAt, rendering: performance.now() - drawn };
      } finally {
        Object.defineProperty(app.state, 'games', { configurable: true, enumerable: true, writable: true, value: games });
      }
    }, [module, name]);
    scripting.push(cost.scripting);
    rendering.push(cost.rendering);
  }
  return { scripting: median(scripting), rendering: median(rendering) };
}

// Reference for the machine's state in this run: inserting `count` bare cards (a heading
// and an empty picture each) into the page, and their style and layout.
async function bareCards(page, count) {
  const scripting = [];
  const rendering = [];
  for (let i = 0; i < runs; i++) {
    const cost = await page.evaluate((count) => {
      const el = document.querySelector('#page');
      const start = performance.now();
      el.innerHTML = '<div class="grid games">' + '<div class="card"><div class="cover"><img alt=""></div><h3>เกม</h3></div>'.repeat(count) + '</div>';
      const drawn = performance.now();
      void el.offsetHeight;
      return { scripting: drawn - start, rendering: performance.now() - drawn };
    }, count);
    scripting.push(cost.scripting);
    rendering.push(cost.rendering);
  }
  return { scripting: median(scripting), rendering: median(rendering) };
}

// Median cost of one key in the shop's search on the drawn shop: the input event's handler
// on the page thread, then the style and layout it leaves, forced at once. `before` is the
// search's text before the key, `after` the text after it.
async function searchKeyCost(page, before, after) {
  await page.evaluate(async () => (await import('/js/store.js')).renderStore(document.querySelector('#page')));
  const scripting = [];
  const rendering = [];
  for (let i = 0; i < runs; i++) {
    const cost = await page.evaluate(([before, after]) => {
      const el = document.querySelector('#page');
      const input = el.querySelector('[data-search]');
      const type = (text) => {
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      type(before);
      void el.offsetHeight;
      const start = performance.now();
      type(after);
      const drawn = performance.now();
      void el.offsetHeight;
      return { scripting: drawn - start, rendering: performance.now() - drawn };
    }, [before, after]);
    scripting.push(cost.scripting);
    rendering.push(cost.rendering);
  }
  return { scripting: median(scripting), rendering: median(rendering) };
}

const browser = await launchBrowser();
const stores = [];
const shells = [];
try {
  // Navigation to the drawn shop: the demo store against an empty one.
  const demo = await startStore({ demo: true });
  const empty = await startStore({ settings: { google: 'on' } });
  stores.push(demo, empty);
  const onDemo = await signedInLauncher(browser, demo, 'bench@zuvo.test');
  const onEmpty = await signedInLauncher(browser, empty, 'bench@zuvo.test');
  shells.push(onDemo.shell, onEmpty.shell);
  const demoShop = await navigationToShop(onDemo.page);
  const emptyShop = await navigationToShop(onEmpty.page);
  console.log(`navigation to the drawn shop (median of ${runs}):`);
  console.log(`  demo store (9 games)   ${ms(demoShop)}`);
  console.log(`  baseline: empty store  ${ms(emptyShop)}`);
  await onDemo.context.close();
  await onEmpty.context.close();

  // Draw costs for growing catalogues, every game owned.
  const catalogue = await startStore({ admins: [OWNER], settings: { google: 'on' } });
  stores.push(catalogue);
  const owner = (await signIn(catalogue, OWNER)).token;
  const cover = (await api(catalogue, '/api/admin/images', { token: owner, body: { data_b64: tinyPng.toString('base64') } })).body.id;
  const player = await signedInLauncher(browser, catalogue, 'player@zuvo.test');
  shells.push(player.shell);
  const claim = (id) => player.page.evaluate((id) => window.zuvo.call('Request', ['POST', '/api/claim', { game_id: id }]), id);

  console.log(`\ndraw cost per page (median of ${runs}; scripting | style and layout):`);
  const rows = [];
  let made = 0;
  for (const count of [0, 10, 100, 1000].filter((n) => n <= largest)) {
    for (; made < count; made++) {
      const id = `game-${String(made).padStart(4, '0')}`;
      await createGame(catalogue, owner, {
        id,
        title: `เกมทดสอบ ${made}`,
        tagline: 'ผจญภัยในเมืองเก่ากับเพื่อนสี่คน',
        description: 'รายละเอียดของเกม\nบรรทัดที่สอง',
        price_lifetime: 0,
        kind: made % 10 === 0 ? 'app' : 'game',
        cover_id: made % 2 === 0 ? cover : null,
        sort: made,
      });
      await claim(id);
    }
    const store = await drawCost(player.page, 'store', 'renderStore');
    const library = await drawCost(player.page, 'library', 'renderLibrary');
    rows.push({ count, store, library });
    const label = count === 0 ? 'baseline: no games' : `${count} games`;
    const bare = count ? await bareCards(player.page, count) : null;
    console.log(`  ${label.padEnd(20)} renderStore ${ms(store.scripting)} |${ms(store.rendering)}   renderLibrary ${ms(library.scripting)} |${ms(library.rendering)}`
      + (bare ? `   reference: ${count} bare cards ${ms(bare.scripting)} |${ms(bare.rendering)}` : ''));
  }
  const [base, , hundred, thousand = hundred] = rows;
  const per = (row, page) => (row[page].scripting - base[page].scripting) / row.count;
  console.log(`\nscripting per game above the baseline: renderStore ${(per(hundred, 'store') * 1000).toFixed(0)} µs at 100, ${(per(thousand, 'store') * 1000).toFixed(0)} µs at 1,000; `
    + `renderLibrary ${(per(hundred, 'library') * 1000).toFixed(0)} µs at 100, ${(per(thousand, 'library') * 1000).toFixed(0)} µs at 1,000`);
  console.log(`aim: 1,000 games under 150 ms of scripting: renderStore ${thousand.store.scripting < 150 ? 'met' : 'missed'}, renderLibrary ${thousand.library.scripting < 150 ? 'met' : 'missed'}`);

  // One key in the search of the largest shop, beside drawing that whole shop in this run.
  const narrow = await searchKeyCost(player.page, '', '7');
  const widen = await searchKeyCost(player.page, '7', '');
  const whole = rows.at(-1);
  console.log(`\none key in the shop's search, ${whole.count} games (median of ${runs}; scripting | style and layout):`);
  console.log(`  first key "7" (narrows)   ${ms(narrow.scripting)} |${ms(narrow.rendering)}`);
  console.log(`  Backspace (all return)    ${ms(widen.scripting)} |${ms(widen.rendering)}`);
  console.log(`  beside: the whole shop    ${ms(whole.store.scripting)} |${ms(whole.store.rendering)}`);
  const keyMet = (cost) => cost.scripting < 16 && cost.rendering < 50;
  console.log(`aim: a key under 16 ms of scripting and 50 ms of style and layout: ${keyMet(narrow) && keyMet(widen) ? 'met' : 'missed'}`);
} finally {
  await browser.close();
  for (const shell of shells) await shell.stop();
  for (const store of stores) await store.stop();
}
