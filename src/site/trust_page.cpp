#include <string_view>

#include "config/utf8.hpp"
#include "site/dir_listing.hpp"
#include "site/trust_offer.hpp"

namespace tollamo::site {

namespace {

// The whole page: {{NAME}} and {{FINGERPRINT}} are replaced by the escaped values. Everything is
// inline (a phone that trusts nothing yet may reach nothing else), the steps are in the markup
// and open, and the script only moves the device's own steps first and closes the others.
// The https link keeps the port the page was reached on: location.host leaves out a default
// port, and port 80 for http is no default for https.
constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>在此设备上信任 Tollamo 证书</title>
<style>
body{font:16px/1.6 -apple-system,"PingFang SC","Noto Sans CJK SC","Microsoft YaHei",sans-serif;max-width:40em;margin:0 auto;padding:16px;color:#1f2328;background:#fff}
@media (prefers-color-scheme:dark){body{color:#e6edf3;background:#0d1117}a{color:#58a6ff}}
h1{font-size:1.4em}
dt{font-weight:600}
dd{margin:0 0 .5em}
code{font-family:ui-monospace,Menlo,Consolas,monospace;word-break:break-all}
details{border:1px solid #8886;border-radius:8px;padding:.4em 1em;margin:.8em 0}
summary{font-weight:600;cursor:pointer}
.actions a{display:inline-block;margin:.3em .6em .3em 0;padding:.5em 1em;border:1px solid;border-radius:6px;text-decoration:none}
.note{font-size:.9em;opacity:.8}
</style>
</head>
<body>
<h1>在此设备上信任 Tollamo 证书</h1>
<p>安装并信任这张证书后，此设备打开 Tollamo 的 https 地址时不再有警告，网页可以使用摄像头、麦克风、剪贴板、Service Worker 等只在安全连接下开放的功能。每台设备只需设置一次。</p>
<dl>
<dt>证书名称</dt>
<dd id="name">{{NAME}}</dd>
<dt>SHA-256 指纹</dt>
<dd><code id="fingerprint">{{FINGERPRINT}}</code></dd>
</dl>
<p>安装前请核对：设备上显示的指纹应与电脑上 Tollamo 二维码窗口中的指纹完全一致。</p>
<p class="actions"><a id="profile" href="/.tollamo/ca.mobileconfig">下载描述文件（iPhone、iPad）</a><a id="certificate" href="/.tollamo/ca.crt">下载证书（Android、电脑）</a></p>
<div id="steps">
<details id="ios" open>
<summary>iPhone、iPad</summary>
<ol>
<li>用 Safari 打开本页，点“下载描述文件”，在提示中选“允许”。</li>
<li>打开 设置 → 已下载描述文件 → 安装，按提示输入锁屏密码并确认。</li>
<li>打开 设置 → 通用 → 关于本机 → 证书信任设置，打开“{{NAME}}”旁的开关。</li>
</ol>
</details>
<details id="android" open>
<summary>Android</summary>
<ol>
<li>点“下载证书”，保存文件 ca.crt。</li>
<li>打开 设置 → 安全 → 加密与凭据 → 安装证书 → CA 证书，选择刚下载的 ca.crt 并确认。</li>
</ol>
<p class="note">各品牌的菜单名称略有不同，找不到时可在设置中搜索“CA 证书”。系统可能要求先设置锁屏密码。</p>
</details>
<details id="desktop" open>
<summary>电脑浏览器</summary>
<ul>
<li>Windows（Edge、Chrome）：点“下载证书”，双击下载的 ca.crt → 安装证书 → 当前用户 → 将所有的证书都放入下列存储 → 浏览 → 受信任的根证书颁发机构 → 完成。</li>
<li>macOS（Safari、Chrome）：点“下载证书”，双击 ca.crt 加入“登录”钥匙串；在“钥匙串访问”中双击“{{NAME}}” → 信任 → 使用此证书时：始终信任。</li>
<li>Linux（Chrome、Chromium）：设置 → 隐私和安全 → 安全 → 管理证书 → 授权机构 → 导入，选择 ca.crt，勾选“信任该证书，以标识网站的身份”。</li>
<li>Firefox：设置 → 隐私与安全 → 证书 → 查看证书 → 证书颁发机构 → 导入，选择 ca.crt，勾选“信任由此证书颁发机构来标识网站”。</li>
</ul>
<p class="note">运行 Tollamo 的这台电脑也可以在 Tollamo 的二维码窗口中点“在本机信任此证书”。</p>
</details>
</div>
<p class="note">这张证书只能为局域网地址（10.x、172.16–172.31.x、192.168.x）、127.x、localhost 和以 .local 结尾的名称签发网站证书，无法冒充任何公网网站。</p>
<p class="actions"><a id="open-https" href="/" hidden>打开 https 地址</a></p>
<noscript><p>信任证书后，把地址栏中的 http:// 换成 https:// 即可打开。</p></noscript>
<script>
(() => {
  const agent = navigator.userAgent;
  // iPadOS asks as a Mac; only its touch screen tells it apart.
  const ios = /iPhone|iPad|iPod/.test(agent) || (/Macintosh/.test(agent) && navigator.maxTouchPoints > 1);
  const own = ios ? 'ios' : /Android/.test(agent) ? 'android' : 'desktop';
  const steps = document.getElementById('steps');
  for (const section of steps.children) section.open = section.id === own;
  steps.prepend(document.getElementById(own));
  const port = location.port || (location.protocol === 'http:' ? '80' : '443');
  const link = document.getElementById('open-https');
  link.href = 'https://' + location.hostname + ':' + port + '/';
  link.hidden = false;
})();
</script>
</body>
</html>
)HTML";

constexpr std::string_view kNameMark = "{{NAME}}";
constexpr std::string_view kFingerprintMark = "{{FINGERPRINT}}";

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether the valid UTF-8 sequence at `at` (of `length` bytes) is a character XML 1.0 allows.
bool xml_allows(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (length == 1) {
    return byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r';
  }
  // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
  return !(length == 3 && byte == 0xEF && static_cast<unsigned char>(text[at + 1]) == 0xBF &&
           static_cast<unsigned char>(text[at + 2]) >= 0xBE);
}

std::size_t sequence_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

void append_markup_text(std::string& out, std::string_view text) {
  const std::string valid = config::as_valid_utf8(std::string(text));
  std::string allowed;
  allowed.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(valid[at]));
    if (xml_allows(valid, at, length)) {
      allowed.append(valid, at, length);
    } else {
      allowed.append(kReplacement);
    }
    at += length;
  }
  append_html_escaped(out, allowed);
}

std::string trust_page(const TrustOffer& offer) {
  std::string page;
  page.reserve(kPage.size() + 3 * offer.common_name.size() + offer.fingerprint.size());
  std::size_t done = 0;
  for (std::size_t mark = kPage.find("{{"); mark != std::string_view::npos;
       mark = kPage.find("{{", done)) {
    page.append(kPage.substr(done, mark - done));
    if (kPage.substr(mark).starts_with(kNameMark)) {
      append_markup_text(page, offer.common_name);
      done = mark + kNameMark.size();
    } else if (kPage.substr(mark).starts_with(kFingerprintMark)) {
      append_markup_text(page, offer.fingerprint);
      done = mark + kFingerprintMark.size();
    } else {
      page.append("{{");
      done = mark + 2;
    }
  }
  page.append(kPage.substr(done));
  return page;
}

}  // namespace tollamo::site
