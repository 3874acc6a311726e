// Reordering rows by dragging their grip with plain mouse events, in browser preview, where the
// order is saved to local storage and read back at the next start.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, rowIds, TEST_TIMEOUT } = require('./helpers');

describe('drag', () => {
  let browser;
  before(async () => {
    browser = await launch();
  }, { timeout: TEST_TIMEOUT });
  after(async () => {
    await browser?.close();
  });

  async function center(page, selector) {
    const b = await page.locator(selector).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  }

  async function belowLastRow(page) {
    const b = await page.locator('#server-tbody tr:last-child').boundingBox();
    return b.y + b.height + 20;
  }

  const stored = (page) => page.evaluate(() => localStorage.getItem('tollamo-order'));
  const serverIds = (page) => page.evaluate(() => servers.map((s) => s.id));

  test('dragging a grip reorders live and saves the order on release', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    const grip = await center(page, 'tr[data-id="demo01"] [data-grip]');
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => document.body.classList.contains('is-dragging')), true);
    assert.equal(await page.evaluate(() => draggingId), 'demo01');

    // Within the row's own area nothing changes and nothing is redrawn.
    await page.evaluate(() => { document.querySelector('#server-tbody tr').__mark = 1; });
    await page.mouse.move(grip.x, grip.y + 10);
    assert.equal(await page.evaluate(() => document.querySelector('#server-tbody tr').__mark), 1);

    // Past the second row's midpoint: demo01 moves one down.
    const second = await page.locator('tr[data-id="demo02"]').boundingBox();
    await page.mouse.move(grip.x, second.y + second.height * 0.75);
    assert.deepEqual(await rowIds(page), ['demo02', 'demo01', 'demo03', 'demo04']);
    assert.deepEqual(await serverIds(page), await rowIds(page));
    assert.equal(await page.$eval('tr[data-id="demo01"]', (r) => r.classList.contains('dragging')), true);

    // Below the last row: to the end at once.
    await page.mouse.move(grip.x, await belowLastRow(page));
    assert.deepEqual(await rowIds(page), ['demo02', 'demo03', 'demo04', 'demo01']);
    assert.deepEqual(await serverIds(page), await rowIds(page));
    assert.equal(await stored(page), null, 'nothing is saved before the release');

    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.body.classList.contains('is-dragging')), false);
    assert.equal(await page.$$eval('#server-tbody tr.dragging', (r) => r.length), 0);
    assert.equal(await stored(page), '["demo02","demo03","demo04","demo01"]');
    assert.match(await page.textContent('#log'), /⇅ 拖动中：原型 Demo — 首页改版（上下移动调整位置，松手保存，Esc 取消）/);
    assert.match(await page.textContent('#log'), /⇅ 已调整顺序并保存：原型 Demo — 首页改版/);

    // The next start reads the saved order back.
    await page.reload();
    assert.deepEqual(await rowIds(page), ['demo02', 'demo03', 'demo04', 'demo01']);
    await context.close();
  });

  test('Escape restores the order and the release saves nothing; other buttons are ignored', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    const grip = await center(page, 'tr[data-id="demo02"] [data-grip]');
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down({ button: 'right' });
    assert.equal(await page.evaluate(() => draggingId), null);
    await page.mouse.up({ button: 'right' });

    await page.mouse.down();
    await page.mouse.move(grip.x, await belowLastRow(page));
    assert.deepEqual(await rowIds(page), ['demo01', 'demo03', 'demo04', 'demo02']);
    // A listener further along must not see the Escape that cancels the drag.
    await page.evaluate(() => {
      window.__escSeen = 0;
      document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escSeen++; });
    });
    await page.keyboard.press('Escape');
    assert.deepEqual(await rowIds(page), ['demo01', 'demo02', 'demo03', 'demo04']);
    assert.deepEqual(await serverIds(page), await rowIds(page));
    assert.equal(await page.evaluate(() => window.__escSeen), 0);
    assert.match(await page.textContent('#log'), /已取消拖动，顺序未改变/);
    await page.mouse.up();
    assert.equal(await stored(page), null);
    assert.doesNotMatch(await page.textContent('#log'), /已调整顺序并保存/);

    // A release without a change of order saves and logs nothing.
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await stored(page), null);
    assert.doesNotMatch(await page.textContent('#log'), /已调整顺序并保存/);
    await context.close();
  });

  test('a single row never changes order', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.evaluate(() => { servers.splice(1); render(); });
    const grip = await center(page, 'tr[data-id="demo01"] [data-grip]');
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down();
    await page.mouse.move(grip.x, grip.y + 300);
    await page.mouse.move(grip.x, 0);
    await page.mouse.up();
    assert.deepEqual(await rowIds(page), ['demo01']);
    assert.equal(await stored(page), null);
    await context.close();
  });

  test('synthetic events of an injected script drag, and a replaced persistOrder is used', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    const result = await page.evaluate(() => {
      let saves = 0;
      persistOrder = () => { saves++; };
      const tbody = document.getElementById('server-tbody');
      const grip = tbody.rows[0].querySelector('[data-grip]');
      const g = grip.getBoundingClientRect();
      grip.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0,
        clientX: 10, clientY: g.top + g.height / 2 }));
      const pressed = document.body.classList.contains('is-dragging');
      const y = tbody.rows[tbody.rows.length - 1].getBoundingClientRect().bottom + 20;
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: 10, clientY: y }));
      const order = [...tbody.rows].map((r) => r.dataset.id);
      window.dispatchEvent(new MouseEvent('mouseup', { clientX: 10, clientY: y }));
      return { pressed, order, released: !document.body.classList.contains('is-dragging'), saves };
    });
    assert.deepEqual(result, {
      pressed: true, order: ['demo02', 'demo03', 'demo04', 'demo01'], released: true, saves: 1,
    });
    assert.equal(await stored(page), null);
    await context.close();
  });

  test('a stored order puts known ids first in that order and the others after them', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser, {
      init: () => localStorage.setItem('tollamo-order', JSON.stringify(['demo03', 'ghost', 'demo01'])),
    });
    assert.deepEqual(await rowIds(page), ['demo03', 'demo01', 'demo02', 'demo04']);
    await context.close();
  });
});
