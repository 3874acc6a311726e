// Who may open the live socket: only a page of the server's own origin, by a host name that
// leads to this machine by itself. Otherwise any web page the user visits could read which files
// the user is saving. Raw handshakes on a real socket, and a foreign page in Chromium.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { launchBrowser, startSite, TEST_TIMEOUT, WAIT_MS } = require('./live_lib');

const opts = { timeout: TEST_TIMEOUT };

// One opening handshake with the given fields; the status, and for a 101 the first message.
function handshake(port, fields) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('no answer to the handshake')); }, WAIT_MS);
    const done = (value) => { clearTimeout(timer); socket.destroy(); resolve(value); };
    socket.on('connect', () => {
      socket.write(['GET /.tollamo/live?since=0 HTTP/1.1', ...fields, 'Upgrade: websocket', 'Connection: Upgrade',
        'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Version: 13', '', ''].join('\r\n'));
    });
    socket.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      const end = data.indexOf('\r\n\r\n');
      if (end < 0) return;
      const status = Number(data.toString('latin1', 9, 12));
      if (status !== 101) return done({ status });
      // The server's first frame: unmasked text, a short length.
      const frame = data.subarray(end + 4);
      if (frame.length < 2 || frame.length < 2 + (frame[1] & 0x7f)) return;
      done({ status, message: JSON.parse(frame.subarray(2, 2 + (frame[1] & 0x7f)).toString()) });
    });
    socket.on('error', (e) => { clearTimeout(timer); reject(e); });
    socket.on('close', () => done({ status: 0 }));
  });
}

describe('live reload refusals', () => {
  let browser;
  let site;
  before(async () => {
    browser = await launchBrowser();
    site = await startSite({ files: { 'index.html': '<p>x</p>' } });
  }, opts);
  after(async () => {
    await browser?.close();
    await site?.close();
  });

  test('the socket opens only for the host it was asked by and an origin equal to it', opts, async () => {
    const own = `127.0.0.1:${site.port}`;
    const cases = [
      ['own origin', [`Host: ${own}`, `Origin: http://${own}`], 101],
      ['own origin, other letter case, localhost', [`Host: LocalHost:${site.port}`, `Origin: http://localhost:${site.port}`], 101],
      ['a foreign origin', [`Host: ${own}`, 'Origin: http://evil.example'], 403],
      ['the same host on another port', [`Host: ${own}`, `Origin: http://127.0.0.1:${site.port + 1}`], 403],
      ['an opaque origin', [`Host: ${own}`, 'Origin: null'], 403],
      ['no origin', [`Host: ${own}`], 403],
      ['two origins', [`Host: ${own}`, `Origin: http://${own}`, `Origin: http://${own}`], 403],
      ['a foreign host, its origin matching (a rebound name)', [`Host: evil.example:${site.port}`,
        `Origin: http://evil.example:${site.port}`], 403],
    ];
    for (const [name, fields, want] of cases) {
      const answer = await handshake(site.port, fields);
      assert.equal(answer.status, want, name);
      if (want === 101) assert.deepEqual(answer.message, { type: 'hello', counter: 0 }, name);
    }
  });

  test('a page of another site cannot listen, while the server\'s own page can', opts, async () => {
    const foreign = http.createServer((req, res) => {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<p>another site</p>');
    });
    await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const listen = (url) => page.evaluate((u) => new Promise((resolve) => {
        const ws = new WebSocket(u);
        const heard = [];
        ws.onmessage = (e) => { heard.push(e.data); ws.close(); };
        ws.onclose = () => resolve(heard);
      }), url);
      const live = `ws://127.0.0.1:${site.port}/.tollamo/live?since=0`;
      await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
      assert.deepEqual(await listen(live), []);
      await page.goto(site.url);
      assert.deepEqual(await listen(live), ['{"type":"hello","counter":0}']);
    } finally {
      await context.close();
      await new Promise((resolve) => foreign.close(resolve));
    }
  });
});
