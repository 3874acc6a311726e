// The firewall on Windows as a user can see it: the category of the connected networks (the
// network list) and the firewall's profiles and inbound rules for this program (its policy),
// read through COM without changing anything. A call that fails leaves its part unknown.
#include <netfw.h>
#include <netlistmgr.h>
#include <oleauto.h>
#include <windows.h>

#include <string>

#include "main/firewall_hint.hpp"
#include "main/module_path_win.hpp"

namespace tollamo::app {

namespace {

// Holds one COM reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p_) {
      p_->Release();
    }
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// COM for this thread while the reading lasts; a thread that already has it keeps its own.
class ComScope {
 public:
  ComScope() : init_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(init_)) {
      CoUninitialize();
    }
  }

 private:
  HRESULT init_;
};

std::optional<bool> read_public_network() {
  Ref<INetworkListManager> list;
  if (FAILED(CoCreateInstance(__uuidof(NetworkListManager), nullptr, CLSCTX_ALL,
                              __uuidof(INetworkListManager), list.out_void()))) {
    return std::nullopt;
  }
  Ref<IEnumNetworks> networks;
  if (list->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, networks.out()) != S_OK || !networks) {
    return std::nullopt;
  }
  bool any_public = false;
  for (;;) {
    Ref<INetwork> network;
    ULONG got = 0;
    const HRESULT next = networks->Next(1, network.out(), &got);
    if (FAILED(next)) {
      return std::nullopt;
    }
    if (next != S_OK || got == 0) {
      break;
    }
    NLM_NETWORK_CATEGORY category;
    if (FAILED(network->GetCategory(&category))) {
      return std::nullopt;
    }
    any_public = any_public || category == NLM_NETWORK_CATEGORY_PUBLIC;
  }
  return any_public;
}

// A rule's program, its variables ("%ProgramFiles%") expanded, is this one's (the file system
// ignores case).
bool names_this_program(const wchar_t* rule_app, const std::wstring& self) {
  if (rule_app == nullptr || *rule_app == L'\0' || self.empty()) {
    return false;
  }
  std::wstring expanded(MAX_PATH, L'\0');
  DWORD n =
      ExpandEnvironmentStringsW(rule_app, expanded.data(), static_cast<DWORD>(expanded.size()));
  if (n > expanded.size()) {
    expanded.resize(n);
    n = ExpandEnvironmentStringsW(rule_app, expanded.data(), n);
  }
  if (n == 0 || n > expanded.size()) {
    return false;
  }
  expanded.resize(n - 1);  // without its terminating null
  return CompareStringOrdinal(expanded.c_str(), -1, self.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Adds to `facts` what one rule says of this program: the profiles it allows or blocks it on.
// False when the rule could not be read.
bool read_rule(INetFwRule* rule, const std::wstring& self, WindowsFirewallFacts::Policy& facts) {
  VARIANT_BOOL enabled = VARIANT_FALSE;
  NET_FW_RULE_DIRECTION direction;
  NET_FW_ACTION action;
  long profiles = 0;
  BSTR app = nullptr;
  if (FAILED(rule->get_Enabled(&enabled)) || FAILED(rule->get_Direction(&direction)) ||
      FAILED(rule->get_Action(&action)) || FAILED(rule->get_Profiles(&profiles)) ||
      FAILED(rule->get_ApplicationName(&app))) {
    SysFreeString(app);
    return false;
  }
  const bool ours = names_this_program(app, self);
  SysFreeString(app);
  if (enabled != VARIANT_FALSE && direction == NET_FW_RULE_DIR_IN && ours) {
    const unsigned bits =
        static_cast<unsigned>(profiles) & (kDomainProfile | kPrivateProfile | kPublicProfile);
    (action == NET_FW_ACTION_ALLOW ? facts.allowed : facts.blocked) |= bits;
  }
  return true;
}

bool read_rules(INetFwPolicy2* policy, WindowsFirewallFacts::Policy& facts) {
  Ref<INetFwRules> rules;
  if (FAILED(policy->get_Rules(rules.out())) || !rules) {
    return false;
  }
  Ref<IUnknown> unknown;
  if (FAILED(rules->get__NewEnum(unknown.out())) || !unknown) {
    return false;
  }
  Ref<IEnumVARIANT> items;
  if (FAILED(unknown->QueryInterface(__uuidof(IEnumVARIANT), items.out_void())) || !items) {
    return false;
  }
  const std::wstring self = module_path();
  for (;;) {
    VARIANT item;
    VariantInit(&item);
    ULONG got = 0;
    const HRESULT next = items->Next(1, &item, &got);
    if (FAILED(next)) {
      return false;
    }
    if (next != S_OK || got == 0) {
      return true;
    }
    bool read = false;
    if (item.vt == VT_DISPATCH && item.pdispVal) {
      Ref<INetFwRule> rule;
      read = SUCCEEDED(item.pdispVal->QueryInterface(__uuidof(INetFwRule), rule.out_void())) &&
             rule && read_rule(rule.get(), self, facts);
    }
    VariantClear(&item);
    if (!read) {
      return false;
    }
  }
}

std::optional<WindowsFirewallFacts::Policy> read_policy() {
  Ref<INetFwPolicy2> policy;
  if (FAILED(CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(INetFwPolicy2), policy.out_void()))) {
    return std::nullopt;
  }
  WindowsFirewallFacts::Policy facts;
  long current = 0;
  if (FAILED(policy->get_CurrentProfileTypes(&current))) {
    return std::nullopt;
  }
  facts.current =
      static_cast<unsigned>(current) & (kDomainProfile | kPrivateProfile | kPublicProfile);
  for (const unsigned bit : {kDomainProfile, kPrivateProfile, kPublicProfile}) {
    if (!(facts.current & bit)) {
      continue;
    }
    const auto profile = static_cast<NET_FW_PROFILE_TYPE2>(bit);
    VARIANT_BOOL on = VARIANT_FALSE;
    VARIANT_BOOL block_all = VARIANT_FALSE;
    if (FAILED(policy->get_FirewallEnabled(profile, &on)) ||
        FAILED(policy->get_BlockAllInboundTraffic(profile, &block_all))) {
      return std::nullopt;
    }
    facts.enabled |= on != VARIANT_FALSE ? bit : 0;
    facts.block_all |= block_all != VARIANT_FALSE ? bit : 0;
  }
  if (!read_rules(policy.get(), facts)) {
    return std::nullopt;
  }
  return facts;
}

}  // namespace

WindowsFirewallFacts read_windows_firewall() {
  ComScope com;
  WindowsFirewallFacts facts;
  facts.public_network = read_public_network();
  facts.firewall = read_policy();
  return facts;
}

}  // namespace tollamo::app
