// The delete confirmation bubble: text, placement against its button and the window, keeping
// attached, re-anchoring, and what closes it.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, rowIds, isHidden, TEST_TIMEOUT } = require('./helpers');

describe('confirm', () => {
  let browser;
  before(async () => {
    browser = await launch();
  }, { timeout: TEST_TIMEOUT });
  after(async () => {
    await browser?.close();
  });

  // Bubble and anchor geometry once the entrance animation is over.
  async function geometry(page, anchorSelector) {
    await page.waitForTimeout(320);
    return page.evaluate((sel) => {
      const pop = document.getElementById('confirm-pop').getBoundingClientRect();
      const btn = (sel ? document.querySelector(sel) : popoverAnchor).getBoundingClientRect();
      return {
        left: pop.left, right: pop.right, top: pop.top, bottom: pop.bottom, width: pop.width,
        btnRight: btn.right, btnTop: btn.top, btnBottom: btn.bottom,
        above: document.getElementById('confirm-pop').classList.contains('above'),
        vw: window.innerWidth, vh: window.innerHeight,
      };
    }, anchorSelector || null);
  }

  // Extra deletable rows so that the table card scrolls.
  function addRows(page, n) {
    return page.evaluate((n) => {
      for (let i = 0; i < n; i++) {
        servers.push({ id: `extra${i}`, name: `额外 ${i}`, root_dir: `/srv/${i}`, port: 9000 + i,
          index_file: '', auto_start: false, lan_access: false, spa_fallback: false });
      }
      render();
    }, n);
  }

  test('the bubble names the server, sits below its button and cancel deletes nothing', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    const del = 'tr[data-id="demo03"] [data-act="del"]';
    await page.click(del);
    assert.equal(await isHidden(page, '#confirm-pop'), false);
    assert.equal(await page.textContent('#confirm-text'), '确定删除「旧版页面归档」？');
    assert.equal(await page.textContent('#confirm-sub'), '只从列表移除，不会删除目录里的文件。');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-cancel');
    assert.deepEqual(await page.evaluate(() => [pendingDelete, popoverAnchor?.dataset.id]), ['demo03', 'demo03']);
    const g = await geometry(page, del);
    assert.equal(g.width, 250);
    assert.equal(g.above, false);
    assert.ok(Math.abs(g.right - g.btnRight) < 1, JSON.stringify(g));
    assert.ok(Math.abs(g.top - (g.btnBottom + 8)) < 1, JSON.stringify(g));

    await page.click('#confirm-cancel');
    assert.equal(await isHidden(page, '#confirm-pop'), true);
    assert.deepEqual(await page.evaluate(() => [pendingDelete, popoverAnchor]), [null, null]);
    assert.equal((await rowIds(page)).length, 4);
    await context.close();
  });

  test('placement: above near the bottom, clamped at the right edge, below when nothing fits', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser, { viewport: { width: 1024, height: 330 } });
    await addRows(page, 6);
    // The row at the bottom of the scrolled table, with a name long enough to make the bubble
    // taller than the room left below it.
    await page.evaluate(() => { servers[6].name = '一个名字很长很长的演示站点'.repeat(3); render(); });
    const del = 'tr[data-id="extra2"] [data-act="del"]';
    await page.$eval(del, (b) => b.closest('tr').scrollIntoView({ block: 'end' }));
    await page.click(del);
    let g = await geometry(page, del);
    assert.equal(g.above, true, JSON.stringify(g));
    assert.ok(Math.abs(g.bottom - (g.btnTop - 8)) < 1, JSON.stringify(g));
    assert.ok(Math.abs(g.right - g.btnRight) < 1);

    // An anchor at the far right: the bubble stays 12px inside the window.
    await page.evaluate(() => askDeleteServer('demo03', document.getElementById('btn-theme')));
    g = await geometry(page, '#btn-theme');
    assert.ok(g.btnRight > g.vw - 12);
    assert.ok(Math.abs(g.right - (g.vw - 12)) < 1, JSON.stringify(g));

    // Too low for either side: below after all, 12px above the window's bottom edge.
    await page.setViewportSize({ width: 1024, height: 180 });
    await page.evaluate(() => {
      const a = document.createElement('button');
      a.id = 'probe';
      a.style.cssText = 'position:fixed;left:500px;top:60px;width:40px;height:20px';
      document.body.appendChild(a);
      askDeleteServer('demo03', a);
    });
    g = await geometry(page, '#probe');
    assert.equal(g.above, false);
    assert.ok(Math.abs(g.bottom - (g.vh - 12)) < 1, JSON.stringify(g));
    assert.ok(g.top < g.btnBottom + 8);
    await context.close();
  });

  test('scrolling keeps the bubble attached, a redraw closes it', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await addRows(page, 8);
    const del = 'tr[data-id="extra3"] [data-act="del"]';
    await page.click(del);
    const before = await geometry(page, del);
    await page.$eval('.table-card', (c) => { c.scrollTop += 60; });
    await page.waitForTimeout(50);
    const after = await geometry(page, del);
    assert.ok(Math.abs(before.btnBottom - after.btnBottom - 60) < 1, 'the table scrolled');
    assert.equal(await isHidden(page, '#confirm-pop'), false);
    assert.ok(Math.abs(after.top - (after.btnBottom + 8)) < 1 || after.above, JSON.stringify(after));
    assert.ok(Math.abs(after.right - after.btnRight) < 1);

    await page.evaluate(() => render());
    assert.equal(await isHidden(page, '#confirm-pop'), true);
    assert.equal(await page.evaluate(() => pendingDelete), null);
    await context.close();
  });

  test('a bubble whose button scrolls out of the table closes instead of pointing at nothing', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await addRows(page, 9); // 13 rows: the table card scrolls
    const cases = [
      // The last row, at the bottom, and the table scrolled back up: the button goes below.
      { id: 'extra8', scroll: (c) => { c.scrollTop = 0; } },
      // The first rows, and the table scrolled down: the button goes under the header row.
      { id: 'demo03', scroll: (c) => { c.scrollTop = c.scrollHeight; } },
    ];
    for (const { id, scroll } of cases) {
      const del = `tr[data-id="${id}"] [data-act="del"]`;
      await page.$eval(del, (b) => b.scrollIntoView({ block: 'nearest' }));
      await page.click(del);
      assert.equal(await isHidden(page, '#confirm-pop'), false, id);
      await page.$eval('.table-card', scroll);
      await page.waitForFunction(() => document.getElementById('confirm-pop').classList.contains('hidden'));
      const left = await page.evaluate((sel) => {
        const b = document.querySelector(sel).getBoundingClientRect();
        const card = document.querySelector('.table-card').getBoundingClientRect();
        const head = document.querySelector('#server-table th').getBoundingClientRect();
        return b.top + b.height / 2 < head.bottom || b.top + b.height / 2 > card.bottom;
      }, del);
      assert.equal(left, true, `${id}: the button is out of view`);
      assert.deepEqual(await page.evaluate(() => [pendingDelete, popoverAnchor]), [null, null]);
      assert.equal((await rowIds(page)).length, 13, 'nothing is deleted');
    }
    await context.close();
  });

  test('another row\'s delete re-anchors; outside press and Escape close', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.click('tr[data-id="demo01"] [data-act="stop"]');
    await page.click('tr[data-id="demo03"] [data-act="del"]');
    const other = 'tr[data-id="demo01"] [data-act="del"]';
    await page.click(other);
    assert.equal(await isHidden(page, '#confirm-pop'), false);
    assert.equal(await page.textContent('#confirm-text'), '确定删除「原型 Demo — 首页改版」？');
    assert.equal(await page.evaluate(() => pendingDelete), 'demo01');
    const g = await geometry(page, other);
    assert.ok(Math.abs(g.top - (g.btnBottom + 8)) < 1 && Math.abs(g.right - g.btnRight) < 1, JSON.stringify(g));

    // A press inside the bubble keeps it; one outside closes it.
    await page.click('#confirm-sub');
    assert.equal(await isHidden(page, '#confirm-pop'), false);
    await page.mouse.click(500, 400);
    assert.equal(await isHidden(page, '#confirm-pop'), true);

    await page.click(other);
    await page.keyboard.press('Escape');
    assert.equal(await isHidden(page, '#confirm-pop'), true);
    assert.equal((await rowIds(page)).length, 4);
    await context.close();
  });

  test('confirming removes the row, its status and logs it', { timeout: TEST_TIMEOUT }, async () => {
    const { context, page } = await openPage(browser);
    await page.click('tr[data-id="demo03"] [data-act="del"]');
    await page.click('#confirm-ok');
    assert.equal(await isHidden(page, '#confirm-pop'), true);
    assert.deepEqual(await rowIds(page), ['demo01', 'demo02', 'demo04']);
    assert.deepEqual(await page.evaluate(() => [servers.length, 'demo03' in statuses, MOCK_SERVERS.length]),
      [3, false, 3]);
    assert.match(await page.textContent('#log'), /🗑 已删除 旧版页面归档/);
    assert.equal(await page.textContent('#status-summary'), '共 3 个 server，2 个运行中，1 个错误');
    await context.close();
  });
});
