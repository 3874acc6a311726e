// The dialogs at every window size from the smallest up: their buttons stay in view and are
// what a click on them hits (the body scrolls instead), and nothing keeps being redrawn while
// the user only points at the page.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, TEST_TIMEOUT } = require('./helpers');

// From the smallest window less a title bar up to the default size.
const SIZES = [[860, 480], [860, 520], [940, 560], [1024, 600], [1024, 640]];

// Each dialog: how to open it, how to close it, and the buttons that must stay reachable.
const DIALOGS = [
  { name: 'editor', open: () => openModal(), close: () => closeModal(),
    buttons: ['#btn-cancel', '#server-form [type="submit"]'] },
  { name: 'editor with its error line',
    open: () => {
      openModal();
      document.querySelector('#server-form [type="submit"]').click();
    },
    close: () => closeModal(), buttons: ['#btn-cancel', '#server-form [type="submit"]'] },
  { name: 'QR', open: () => showQr('demo01'), close: () => closeQr(),
    buttons: ['#qr-enable-lan', '#qr-close'] },
  // Two codes side by side, the fingerprint and the desktop trust button.
  { name: 'QR with HTTPS',
    open: () => {
      window.__plainStatus = statuses.demo01;
      statuses.demo01 = { status: 'running', detail: 'https://192.168.0.25:8801/', port: 8801 };
      return showQr('demo01');
    },
    close: () => {
      closeQr();
      statuses.demo01 = window.__plainStatus;
    },
    buttons: ['#qr-trust-desktop', '#qr-close'] },
  { name: 'help', open: () => openHelp(), close: () => closeHelp(), buttons: ['#help-close', '#help-ok'] },
];

// Opens a dialog and waits for its entrance animation to end.
async function openDialog(page, dialog) {
  await page.evaluate(`(${dialog.open})()`);
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
}

// For each button: which of its four corners a click would miss. The corners are taken a little
// inside the rounding of the button's outline (a click on the cut-off corner misses any button).
function missedCorners(page, selectors) {
  return page.evaluate((selectors) => selectors.flatMap((sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    const radius = Math.min(parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0, r.width / 2, r.height / 2);
    const inset = 2 + radius * (1 - Math.SQRT1_2);
    const corners = [[r.left + inset, r.top + inset], [r.right - inset, r.top + inset],
      [r.left + inset, r.bottom - inset], [r.right - inset, r.bottom - inset]];
    return corners.filter(([x, y]) => {
      const hit = document.elementFromPoint(x, y);
      return !hit || !el.contains(hit);
    }).map(([x, y]) => `${sel} at ${Math.round(x)},${Math.round(y)}`);
  }), selectors);
}

describe('fit', () => {
  let browser;
  before(async () => {
    browser = await launch();
  }, { timeout: TEST_TIMEOUT });
  after(async () => {
    await browser?.close();
  });

  test('every dialog keeps its buttons in view and clickable at every window size', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      for (const dialog of DIALOGS) {
        const where = `${dialog.name} at ${width}×${height}`;
        await openDialog(page, dialog);
        assert.deepEqual(await missedCorners(page, dialog.buttons), [], where);
        // Whatever does not fit scrolls inside the dialog, and the buttons stay put meanwhile.
        const scrolled = await page.evaluate(() => {
          const box = [...document.querySelectorAll('.modal')].find((m) => m.offsetParent !== null);
          const body = box.querySelector('.modal-body, .help-body');
          body.scrollTop = body.scrollHeight;
          const r = box.getBoundingClientRect();
          return { inside: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,
            boxScrolls: box.scrollHeight > box.clientHeight + 1, bodyEnd: body.scrollTop + body.clientHeight >= body.scrollHeight - 1 };
        });
        assert.deepEqual(scrolled, { inside: true, boxScrolls: false, bodyEnd: true }, where);
        assert.deepEqual(await missedCorners(page, dialog.buttons), [], `${where}, body scrolled to its end`);
        if (dialog.name === 'editor with its error line') {
          assert.deepEqual(await missedCorners(page, ['#form-error']), [], `${where}: the error line can be scrolled to`);
        }
        await page.evaluate(`(${dialog.close})()`);
      }
    }
    await context.close();
  });

  test('at the default size the editor needs no scrollbar, not even with its error line', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser, { viewport: { width: 1024, height: 640 } });
    for (const dialog of DIALOGS.slice(0, 2)) {
      await openDialog(page, dialog);
      const overflow = await page.$eval('#modal-backdrop .modal-body', (b) => b.scrollHeight - b.clientHeight);
      assert.ok(overflow <= 0, `${dialog.name}: overflows by ${overflow}px`);
      await page.evaluate(`(${dialog.close})()`);
    }
    await context.close();
  });

  test('pointing at the log or at any dialog starts nothing that keeps repainting', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    // Animations that never end, and blurred backdrops (redrawn under every frame of a
    // scrollbar fading in or out).
    const busy = () => page.evaluate(() => ({
      endless: document.getAnimations().filter((a) => a.playState === 'running' &&
        a.effect.getTiming().iterations === Infinity).map((a) => a.effect.target.className),
      blurred: [...document.querySelectorAll('*')].filter((el) =>
        getComputedStyle(el).backdropFilter !== 'none').map((el) => el.id || el.className),
    }));
    const log = await page.locator('#log').boundingBox();
    await page.mouse.move(log.x + log.width - 4, log.y + log.height / 2);
    assert.deepEqual(await busy(), { endless: [], blurred: [] }, 'log');
    for (const dialog of DIALOGS) {
      await openDialog(page, dialog);
      const body = await page.locator('.modal:visible .modal-body, .modal:visible .help-body').first().boundingBox();
      await page.mouse.move(body.x + body.width - 4, body.y + body.height / 2);
      assert.deepEqual(await busy(), { endless: [], blurred: [] }, dialog.name);
      await page.evaluate(`(${dialog.close})()`);
    }
    await context.close();
  });
});
