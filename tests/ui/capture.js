// Writes the README screenshots (docs/screenshots/*.png, both themes) and ui/qr-snap.yaml, the
// accessibility snapshot of the page with the QR dialog open. Not a test: run it by hand after
// changing the page's look, then look at the pictures.
//   node tests/ui/capture.js
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { launch, openPage, UI_DIR } = require('./helpers');

const OUT = path.resolve(__dirname, '../../docs/screenshots');

// Two more rows, so that the table shows all five statuses.
function addStatusRows(page) {
  return page.evaluate(() => {
    servers.splice(3, 0,
      { id: 'demo05', name: '组件库文档', root_dir: '~/projects/ui-kit/dist', port: 0, index_file: '',
        auto_start: true, lan_access: false, spa_fallback: false },
      { id: 'demo06', name: '营销活动落地页', root_dir: '~/projects/campaign', port: 8806, index_file: 'main.html',
        auto_start: true, lan_access: true, spa_fallback: false });
    statuses.demo06 = { status: 'starting', detail: '启动中…', port: 8806 };
    render();
  });
}

async function shoot(page, name) {
  // Off every row, then past the entrance animations and colour transitions.
  await page.mouse.move(1, 1);
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(OUT, `${name}.png`) });
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const browser = await launch();
  try {
    for (const theme of ['light', 'dark']) {
      const { context, page } = await openPage(browser, { colorScheme: theme });
      await addStatusRows(page);
      await page.evaluate(() => {
        onStatusChanged({ id: 'demo02', status: 'running', detail: 'http://127.0.0.1:8802/', port: 8802 });
      });
      await shoot(page, `${theme}-table`);

      await page.click('tr[data-id="demo04"] [data-act="edit"]');
      await shoot(page, `${theme}-editor`);
      await page.click('#btn-cancel');

      await page.click('tr[data-id="demo01"] [data-act="qr"]');
      await page.waitForFunction(() => document.querySelector('#qr-body img').complete);
      await shoot(page, `${theme}-qr`);
      if (theme === 'light') {
        const snap = await page.locator('body').ariaSnapshot();
        fs.writeFileSync(path.join(UI_DIR, 'qr-snap.yaml'), `${snap}\n`);
      }
      await page.click('#qr-close');

      await page.click('#btn-help');
      await shoot(page, `${theme}-help`);
      await page.click('#help-ok');

      await page.click('tr[data-id="demo03"] [data-act="del"]');
      await shoot(page, `${theme}-delete`);
      await context.close();
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
