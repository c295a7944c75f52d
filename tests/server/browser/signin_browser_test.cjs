// A real browser against the real service: headless Chromium (driven over its DevTools
// protocol) creates an account on the sign-in page and is sent to the application's callback
// with a token the service accepts; the billing page shows that account's credits and makes a
// token to paste into the application; form posts from another site are refused. Screenshots of both pages land in ORELO_SCREENSHOTS (default:
// ./browser-screenshots).
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const modules = process.env.ORELO_NODE_MODULES;
const serviceExe = process.env.ORELO_SERVICE_EXE;
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
const screenshots = process.env.ORELO_SCREENSHOTS || path.resolve('browser-screenshots');

let puppeteer;
try {
  puppeteer = require(path.join(modules || '', 'puppeteer-core'));
} catch (e) {
  // scripts/install-browser-test-deps.sh leaves npm's answer beside the modules when it failed.
  let failure = '';
  try {
    failure = fs.readFileSync(path.join(modules || '', '..', 'install-failure.txt'), 'utf8').trim();
  } catch (_) {
    // never tried, or installed since
  }
  console.error(`puppeteer-core is not installed in ${modules}: ` +
    (failure ? `${failure}\n(scripts/install-browser-test-deps.sh installs it once the npm registry can be reached)`
             : 'run scripts/install-browser-test-deps.sh'));
  process.exit(1);
}
if (!fs.existsSync(chromiumPath)) {
  console.error(`Chromium is missing at ${chromiumPath}: run scripts/install-deps.sh`);
  process.exit(1);
}

const results = [];
let service;
let browser;
let attacker;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orelo-browser-'));

function check(name, condition, detail = '') {
  results.push({ name, ok: !!condition });
  console.log(`${condition ? 'PASS' : 'FAIL'}: ${name}${condition || !detail ? '' : ' — ' + detail}`);
}

// What the service wrote to standard error, and how it ended once it has.
let serviceErrors = '';
let serviceEnd;

function startService() {
  return new Promise((resolve, reject) => {
    const child = spawn(serviceExe, ['--listen', '127.0.0.1:0', '--data-dir', path.join(work, 'data'),
      '--pbkdf2-iterations', '1000', '--plugin-files', path.join(work, 'none')], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) resolve({ child, url: m[1] });
    });
    child.stderr.on('data', (d) => { serviceErrors += d; });
    serviceEnd = new Promise((ended) => child.on('close', (code, signal) => ended({ code, signal })));
    child.on('exit', (code) => reject(new Error(`orelo-service ended (${code}): ${serviceErrors}`)));
  });
}

// Asks the service to stop and checks how it ended, as the C++ service tests do
// (tests/server/ServiceProcess.h): a sanitizer's report (a leak at exit among them) or an end by a
// signal (abort_on_error) fails the test.
async function stopService(asked) {
  if (!service) return;
  if (asked) service.kill('SIGTERM');
  const limit = new Promise((resolve) => setTimeout(() => resolve(null), 20000).unref());
  const end = await Promise.race([serviceEnd, limit]);
  if (!end) {
    service.kill('SIGKILL');
    check('the service ends when asked to stop', false, 'still running 20 s after SIGTERM');
    return;
  }
  const report = /(^|\n)(==\d+==\s*(ERROR|WARNING): \w*Sanitizer\b|SUMMARY: \w*Sanitizer\b|.*: runtime error: )/.exec(serviceErrors);
  check('the service\'s sanitizers report nothing', !report,
    report ? serviceErrors.slice(report.index, report.index + 4000) : '');
  check('the service is not ended by a signal', end.signal === null,
    `status ${end.code}, signal ${end.signal}\n${serviceErrors.slice(-4000)}`);
}

// A page of another site (localhost is another site than 127.0.0.1) that posts a form to the
// service as soon as it loads.
function startAttacker(target) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const [action, fields] = req.url.startsWith('/sign-in')
        ? ['/plugin-auth', '<input name="callback" value="orelo-manager://callback"><input name="csrf" value="guess">' +
           '<input name="email" value="browser@example.com"><input name="password" value="correct horse battery">' +
           '<input name="action" value="sign-in">']
        : ['/billing/revoke-tokens', '<input name="csrf" value="guess">'];
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!DOCTYPE html><html><body><form id="f" method="post" action="${target}${action}">${fields}</form>` +
              '<script>document.getElementById("f").submit()</script></body></html>');
    });
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://localhost:${server.address().port}` }));
  });
}

// Submits a form and waits for the answer of the navigation it starts (the sign-in answers with
// a redirect to the orelo-manager scheme, which the browser cannot follow).
async function answerOf(page, urlPart, action) {
  const answer = new Promise((resolve) => {
    const onResponse = (response) => {
      if (response.request().method() === 'POST' && response.url().includes(urlPart)) {
        page.off('response', onResponse);
        resolve(response);
      }
    };
    page.on('response', onResponse);
  });
  await action();
  return Promise.race([answer, new Promise((_, reject) => setTimeout(() => reject(new Error('no answer')), 20000))]);
}

async function main() {
  fs.mkdirSync(screenshots, { recursive: true });
  const started = await startService();
  service = started.child;
  const base = started.url;
  browser = await puppeteer.launch({
    executablePath: chromiumPath,
    ignoreDefaultArgs: true,
    userDataDir: path.join(work, 'profile'),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', 'about:blank'],
    timeout: 30000,
  });
  let page = await browser.newPage();
  await page.setViewport({ width: 900, height: 900 });

  // Sign-in page, opened by the application with its one-time value: a new user fills the form
  // with a name and presses Enter, which creates the account.
  const state = 'b7Kq2_xP-9mZr4Lw';
  const signIn = await page.goto(`${base}/plugin-auth?callback=orelo-manager://callback&state=${state}`);
  check('sign-in page opens', signIn.status() === 200, `status ${signIn.status()}`);
  await page.screenshot({ path: path.join(screenshots, 'sign-in-page.png'), fullPage: true });
  await page.type('#email', 'browser@example.com');
  await page.type('#password', 'correct horse battery');
  await page.type('#name', 'Browser Editor');
  const created = await answerOf(page, '/plugin-auth', () => page.keyboard.press('Enter'));
  const location = created.headers()['location'] || '';
  check('Enter with a name creates the account', created.status() === 303, `status ${created.status()}`);
  const m = new RegExp(`^orelo-manager://callback\\?token=(orelo_[A-Za-z0-9_-]{43})&state=${state}$`).exec(location);
  check('the browser is sent to orelo-manager://callback with a token and the state', !!m, location);
  const token = m ? m[1] : '';
  const cookie = (await page.cookies(base)).find((c) => c.name === 'orelo_session');
  check('the session cookie is HttpOnly and SameSite', cookie && cookie.httpOnly && cookie.sameSite === 'Lax',
        JSON.stringify(cookie));

  const me = await fetch(`${base}/api/v1/me`, { headers: { Authorization: `Bearer ${token}` } });
  const user = me.ok ? await me.json() : {};
  check('/me accepts the token', me.status === 200 && user.email === 'browser@example.com', `status ${me.status}`);

  // Billing page of the browser's account, in a tab of its own: the one sent to the application's
  // address may be held by the browser's question about opening it, and take no more input.
  await page.close();
  page = await browser.newPage();
  await page.setViewport({ width: 900, height: 900 });
  const billing = await page.goto(`${base}/billing`);
  check('billing page opens', billing.status() === 200);
  const credits = await page.$eval('#credits', (e) => e.textContent).catch(() => '');
  const email = await page.$eval('#account-email', (e) => e.textContent).catch(() => '');
  check('billing page shows the account and its credits', credits === String(user.credits) && email === user.email,
        `${email} ${credits}`);
  await page.screenshot({ path: path.join(screenshots, 'billing-page.png'), fullPage: true });

  // A token to paste into the application, made on the billing page.
  const made = await answerOf(page, '/billing/token', () => page.click('#token-button'));
  check('the billing page makes a token', made.status() === 200, `status ${made.status()}`);
  const pasted = await page.waitForSelector('#access-token', { timeout: 20000 })
    .then((field) => field.evaluate((e) => e.value)).catch(() => '');
  const pastedMe = await fetch(`${base}/api/v1/me`, { headers: { Authorization: `Bearer ${pasted}` } });
  check('the token shown is accepted by /me', /^orelo_/.test(pasted) && pastedMe.status === 200,
        `${pasted} status ${pastedMe.status}`);
  await page.screenshot({ path: path.join(screenshots, 'billing-token.png'), fullPage: true });

  // Another site's forms, posted by the same browser.
  const evil = await startAttacker(base);
  attacker = evil.server;
  const attackPage = await browser.newPage();
  const revoke = await answerOf(attackPage, '/billing/revoke-tokens', () => attackPage.goto(`${evil.url}/revoke`));
  check('a cross-site post to the billing form is refused', revoke.status() === 403, `status ${revoke.status()}`);
  const stillValid = await fetch(`${base}/api/v1/me`, { headers: { Authorization: `Bearer ${token}` } });
  check('the refused post changed nothing', stillValid.status === 200, `status ${stillValid.status}`);
  const forged = await answerOf(attackPage, '/plugin-auth', () => attackPage.goto(`${evil.url}/sign-in`));
  check('a cross-site post to the sign-in form is refused', forged.status() === 403 && !forged.headers()['location'],
        `status ${forged.status()}`);

  // The page's own form does the same post successfully.
  // A tab in the background does not get its clicks through.
  await page.bringToFront();
  await page.goto(`${base}/billing`);
  const own = await answerOf(page, '/billing/revoke-tokens',
    () => page.evaluate(() => document.getElementById('revoke-button').click()));
  check('the billing page\'s own form is accepted', own.status() === 200, `status ${own.status()}`);
  const revoked = await fetch(`${base}/api/v1/me`, { headers: { Authorization: `Bearer ${token}` } });
  check('after signing out everywhere the token is refused', revoked.status === 401, `status ${revoked.status}`);
}

async function finish(code) {
  try { if (browser) await browser.close(); } catch (e) { /* already gone */ }
  if (attacker) attacker.close();
  await stopService(true);
  fs.rmSync(work, { recursive: true, force: true });
  const failed = results.filter((r) => !r.ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed > 0 || code !== 0 ? 1 : 0);
}

const watchdog = setTimeout(() => { console.error('browser test timed out'); finish(1); }, 120000);
main().then(() => { clearTimeout(watchdog); return finish(0); }, (e) => {
  clearTimeout(watchdog);
  console.error(e && e.stack ? e.stack : e);
  return finish(1);
});
