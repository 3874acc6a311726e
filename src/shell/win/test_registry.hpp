// Test helper: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE of this process redirected to fresh keys
// of their own, so a test writes registry values without touching the user's or the machine's.
#pragma once

#include <windows.h>

#include <string>

namespace tollamo::shell::testing {

class ScopedRegistry {
 public:
  ScopedRegistry() {
    const std::wstring base = L"Software\\TollamoTests\\" + std::to_wstring(GetCurrentProcessId());
    base_ = base;
    RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &user_, nullptr);
    RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\machine").c_str(), 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &machine_, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, user_);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_);
  }
  ~ScopedRegistry() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(user_);
    RegCloseKey(machine_);
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  bool ready() const { return user_ != nullptr && machine_ != nullptr; }

  // Writes `data` (REG_SZ or REG_EXPAND_SZ) or a DWORD under a redirected root.
  static void set_text(HKEY root, const std::wstring& key, const wchar_t* name,
                       const std::wstring& data, DWORD type = REG_SZ) {
    RegSetKeyValueW(root, key.c_str(), name, type, data.c_str(),
                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }
  static void set_dword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
    RegSetKeyValueW(root, key.c_str(), name, REG_DWORD, &value, sizeof value);
  }

 private:
  std::wstring base_;
  HKEY user_ = nullptr;
  HKEY machine_ = nullptr;
};

}  // namespace tollamo::shell::testing
