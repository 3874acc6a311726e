#include <windows.h>
// windows.h first: the other system headers build on it.

#include <objbase.h>
#include <shobjidl.h>

#include <thread>

#include "shell/win/dialogs.hpp"
#include "shell/win/text.hpp"

namespace tollamo::shell {

namespace {

std::string hresult_text(const char* what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(what) + "（错误 " + code + "）";
}

PickResult run_picker(const PickRequest& request) {
  IFileOpenDialog* dialog = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog));
  if (FAILED(hr)) {
    return {std::nullopt, hresult_text("无法打开选择对话框", hr)};
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST;
  if (request.folder) {
    options |= FOS_PICKFOLDERS;
  } else {
    options |= FOS_FILEMUSTEXIST;
  }
  dialog->SetOptions(options);
  if (!request.title.empty()) {
    dialog->SetTitle(to_wide(request.title).c_str());
  }
  std::wstring filter_name;
  std::wstring pattern;
  if (!request.folder && request.filter && !request.filter->extensions.empty()) {
    filter_name = to_wide(request.filter->name);
    pattern = filter_pattern(*request.filter);
    const COMDLG_FILTERSPEC spec{filter_name.c_str(), pattern.c_str()};
    dialog->SetFileTypes(1, &spec);
  }
  if (request.start_dir && !request.start_dir->empty()) {
    IShellItem* folder = nullptr;
    if (SUCCEEDED(SHCreateItemFromParsingName(to_wide(*request.start_dir).c_str(), nullptr,
                                              IID_PPV_ARGS(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
  }
  PickResult result;
  hr = dialog->Show(nullptr);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    // Cancelled: neither a path nor an error.
  } else if (FAILED(hr)) {
    result.error = hresult_text("无法打开选择对话框", hr);
  } else {
    IShellItem* item = nullptr;
    PWSTR path = nullptr;
    if (SUCCEEDED(dialog->GetResult(&item)) &&
        SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      result.path = to_utf8(path);
    } else {
      result.error = "所选项目不是文件系统中的位置";
    }
    CoTaskMemFree(path);
    if (item) {
      item->Release();
    }
  }
  dialog->Release();
  return result;
}

}  // namespace

std::wstring filter_pattern(const FileFilter& filter) {
  std::wstring out;
  for (const std::string& ext : filter.extensions) {
    if (!out.empty()) {
      out += L';';
    }
    out += L"*." + to_wide(ext);
  }
  return out;
}

void start_picker(PickRequest request, PostToUi post, std::function<void(PickResult)> done) {
  std::thread([request = std::move(request), post = std::move(post),
               done = std::move(done)]() mutable {
    // The dialog needs a single-threaded apartment of its own; the loop's thread stays free.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    PickResult result = SUCCEEDED(init)
                            ? run_picker(request)
                            : PickResult{std::nullopt, hresult_text("无法打开选择对话框", init)};
    if (SUCCEEDED(init)) {
      CoUninitialize();
    }
    post([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  }).detach();
}

void start_message_box(std::string caption, std::string text, MessageBoxKind kind, PostToUi post,
                       std::function<void(bool)> answer) {
  std::thread([caption = std::move(caption), text = std::move(text), kind,
               post = std::move(post), answer = std::move(answer)]() mutable {
    const UINT buttons = kind == MessageBoxKind::confirm ? MB_OKCANCEL | MB_ICONQUESTION
                         : kind == MessageBoxKind::warning ? MB_OK | MB_ICONWARNING
                                                           : MB_OK | MB_ICONINFORMATION;
    const UINT type = buttons | MB_SETFOREGROUND | MB_TOPMOST;
    const int chosen =
        MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(caption).c_str(), type);
    post([answer = std::move(answer), ok = chosen == IDOK] { answer(ok); });
  }).detach();
}

}  // namespace tollamo::shell
