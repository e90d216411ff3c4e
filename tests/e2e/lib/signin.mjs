// Signs in the way a person would: the launcher asks the system browser to open the
// store's sign-in page; the test opens that page in a second browser page and fills it in.
//
//   await page.click('[data-google]');
//   await signInThroughStore(browser, devshell, { email: 'a@example.com', name: 'A' });

const WAIT_MS = 30_000;

// How many of each devshell's opened URLs have been used already.
const used = new WeakMap();

export async function nextOpenedURL(devshell) {
  const deadline = Date.now() + WAIT_MS;
  const seen = used.get(devshell) || 0;
  for (;;) {
    const urls = await devshell.opened();
    if (urls.length > seen) {
      used.set(devshell, urls.length);
      return urls[urls.length - 1];
    }
    if (Date.now() > deadline) throw new Error(`the launcher opened no sign-in page within ${WAIT_MS} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Counts every page the launcher has opened so far as used: for a test that opened the sign-in
// page and cancelled it, so that the next sign-in waits for its own page instead of taking that one.
export async function skipOpenedURLs(devshell) {
  used.set(devshell, (await devshell.opened()).length);
}

// `password` is needed for the store's admin accounts only.
export async function signInThroughStore(browser, devshell, { email, name, password }) {
  const url = await nextOpenedURL(devshell);
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.fill('input[name=email]', email);
    await page.fill('input[name=name]', name);
    if (password) await page.fill('input[name=password]', password);
    await Promise.all([page.waitForLoadState('load'), page.click('button[type=submit]')]);
    return url;
  } finally {
    await context.close();
  }
}
