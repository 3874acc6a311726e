#include <windows.h>
// windows.h first: the other system headers build on it.

#include <sddl.h>

#include <memory>
#include <vector>

#include "shell/win/single_instance.hpp"
#include "shell/win/text.hpp"

namespace tollamo::shell {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::optional<std::string> token_user_sid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    return std::nullopt;
  }
  UniqueHandle hold(token);
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  if (bytes == 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> buffer(bytes);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes)) {
    return std::nullopt;
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return std::nullopt;
  }
  std::string sid = to_utf8(text);
  LocalFree(text);
  return sid;
}

std::string ready_event_name(const std::string& app_id, const std::string& sid) {
  return instance_object_name(app_id, sid) + ".ready";
}

}  // namespace

std::optional<std::string> current_user_sid() {
  return token_user_sid(GetCurrentProcess());
}

bool window_belongs_to_user(HWND hwnd, const std::string& sid) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == 0) {
    return false;
  }
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    return false;
  }
  const std::optional<std::string> owner = token_user_sid(process.get());
  return owner && *owner == sid;
}

WinInstanceClaim claim_instance(const std::string& app_id, const LaunchHandOver& hand_over,
                                std::chrono::milliseconds timeout) {
  WinInstanceClaim claim;
  const std::optional<std::string> sid = current_user_sid();
  if (!sid) {
    return claim;
  }
  const std::wstring name = to_wide(instance_object_name(app_id, *sid));
  SetLastError(ERROR_SUCCESS);
  // Held until the process ends; the system frees the name with the last handle.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) {
    return claim;
  }
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    claim.kind = WinInstanceClaim::Kind::primary;
    claim.window_class = instance_window_class(app_id, *sid);
    return claim;
  }
  CloseHandle(mutex);
  claim.kind = WinInstanceClaim::Kind::handed_over;

  // The running instance may still be starting: wait until its hand-over window exists.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto left = [&deadline] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(ms.count() > 0 ? ms.count() : 0);
  };
  const std::wstring event_name = to_wide(ready_event_name(app_id, *sid));
  UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
  if (!ready || WaitForSingleObject(ready.get(), left()) != WAIT_OBJECT_0) {
    return claim;
  }
  const std::wstring window_class = to_wide(instance_window_class(app_id, *sid));
  const HWND target = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr);
  if (!target || !window_belongs_to_user(target, *sid)) {
    return claim;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  // The launch the user just made may give the running instance the right to come forward.
  AllowSetForegroundWindow(pid);
  const std::string bytes = encode_hand_over(hand_over);
  COPYDATASTRUCT data{kHandOverTag, static_cast<DWORD>(bytes.size()),
                      const_cast<char*>(bytes.data())};
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutW(
      target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
      std::max<DWORD>(left(), 1), &answer);
  claim.acknowledged = sent != 0 && answer == TRUE;
  return claim;
}

void instance_ready(const std::string& app_id) {
  const std::optional<std::string> sid = current_user_sid();
  if (!sid) {
    return;
  }
  // Kept open for the process's life, so the signalled event outlives nothing it names.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, to_wide(ready_event_name(app_id, *sid)).c_str());
  if (ready) {
    SetEvent(ready);
  }
}

std::optional<LaunchHandOver> read_hand_over(const COPYDATASTRUCT* data) {
  if (!data || data->dwData != kHandOverTag || data->cbData > kMaxHandOverBytes ||
      (data->cbData > 0 && !data->lpData)) {
    return std::nullopt;
  }
  return decode_hand_over(
      std::string_view(static_cast<const char*>(data->lpData), data->cbData));
}

}  // namespace tollamo::shell
