// System messages on Windows. The codes this program meets have the texts a Chinese Windows
// shows for them: under another display language, and under wine, the system's own texts are
// English or missing (wine has none for 10048), and the narrow forms come in the ANSI code page
// rather than UTF-8. Other codes are asked of the system in UTF-16 and converted.
#include <windows.h>

#include <string_view>

#include "config/system_text.hpp"

namespace tollamo::config {
namespace {

struct KnownMessage {
  int code;
  std::string_view text;
};

constexpr KnownMessage kKnown[] = {
    {2, "系统找不到指定的文件。"},
    {3, "系统找不到指定的路径。"},
    {5, "拒绝访问。"},
    {8, "存储空间不足，无法处理此命令。"},
    {19, "介质受写入保护。"},
    {21, "设备未就绪。"},
    {32, "另一个程序正在使用此文件，进程无法访问。"},
    {33, "另一个程序已锁定文件的一部分，进程无法访问。"},
    {80, "文件存在。"},
    {112, "磁盘空间不足。"},
    {123, "文件名、目录名或卷标语法不正确。"},
    {183, "当文件已存在时，无法创建该文件。"},
    {206, "文件名或扩展名太长。"},
    {267, "目录名称无效。"},
    {10013, "以一种访问权限不允许的方式做了一个访问套接字的尝试。"},
    {10022, "提供了一个无效的参数。"},
    {10024, "打开的套接字太多。"},
    {10048, "通常每个套接字地址(协议/网络地址/端口)只允许使用一次。"},
    {10049, "在其上下文中，该请求的地址无效。"},
    {10050, "套接字操作遇到了一个已死的网络。"},
    {10055, "由于系统缓冲区空间不足或队列已满，不能执行套接字上的操作。"},
};

std::string utf8_from_wide(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return {};
  }
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string message_from_system(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = utf8_from_wide(buffer, static_cast<int>(length));
  }
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string system_message(int code) {
  for (const KnownMessage& known : kKnown) {
    if (known.code == code) {
      return std::string(known.text);
    }
  }
  std::string text = message_from_system(code);
  return text.empty() ? "未知错误" : text;
}

}  // namespace tollamo::config
