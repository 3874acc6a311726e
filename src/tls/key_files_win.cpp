// The authority's folder on Windows: the key file holds the key encrypted for this user with
// DPAPI (CryptProtectData), so another account or another machine reading it learns nothing; a
// lock file held with LockFileEx; files made with CREATE_NEW, renamed without replacing.
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincrypt.h>

#include <string>
#include <vector>

#include "config/system_text.hpp"
#include "config/utf8_path.hpp"
#include "tls/key_files.hpp"
#include "tls/texts.hpp"

namespace tollamo::tls::platform {
namespace {

// Must be called before CloseHandle or another system call, which may replace the thread's last
// error.
std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

config::Error failure(const char* text, const std::filesystem::path& path, std::error_code ec) {
  return config::Error{text + config::path_to_utf8(path) + "：" + config::system_text(ec)};
}

// Converts in two passes: the first only asks for the size in bytes, the second fills the string.
// `length` is explicit, so no terminator is converted. Empty when the conversion fails.
std::string utf8_of(const wchar_t* text, int length) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  }
  return out;
}

// Owns the handle, which lock_folder passes on only once the lock is held.
class WinLock final : public FolderLock {
 public:
  explicit WinLock(HANDLE file) : file_(file) {}
  ~WinLock() override { ::CloseHandle(file_); }  // closing releases the lock

 private:
  HANDLE file_;
};

// A description stored beside the blob; DPAPI shows it nowhere the user meets it.
constexpr wchar_t kBlobDescription[] = L"Tollamo";

}  // namespace

config::Result<void> prepare_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return failure(texts::kFolderFailed, folder, ec);
  }
  // Asks separately whether the path is a folder. `ec` is empty when the path was examined and is
  // something else, so a fitting error is put in its place.
  if (!std::filesystem::is_directory(folder, ec)) {
    return failure(texts::kFolderFailed, folder,
                   ec ? ec : std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

config::Result<std::unique_ptr<FolderLock>> lock_folder(const std::filesystem::path& lock_file) {
  // Full sharing lets other processes open the file while the lock is held, so they wait in
  // LockFileEx instead of failing here. OPEN_ALWAYS creates the file when it is missing.
  const HANDLE file = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return failure(texts::kLockFailed, lock_file, last_error());
  }
  OVERLAPPED at{};
  // One byte at offset 0 stands for the whole folder; Windows allows locking a range beyond the
  // end, so the file may be empty. Without LOCKFILE_FAIL_IMMEDIATELY the call blocks until the
  // lock is free.
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    const std::error_code ec = last_error();
    ::CloseHandle(file);
    return failure(texts::kLockFailed, lock_file, ec);
  }
  return std::unique_ptr<FolderLock>(std::make_unique<WinLock>(file));
}

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes,
                               bool private_key) {
  // Declared outside the block because `bytes` is pointed at it and is read until the last write.
  std::string sealed;
  if (private_key) {
    DATA_BLOB in{static_cast<DWORD>(bytes.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{};
    // Encryption comes before the file is created, so a failure here leaves nothing on disk.
    // CRYPTPROTECT_UI_FORBIDDEN makes DPAPI fail instead of showing a prompt.
    if (!::CryptProtectData(&in, kBlobDescription, nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return last_error();
    }
    // DPAPI allocates the output itself, and it has to be returned with LocalFree once copied.
    sealed.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    bytes = sealed;
  }
  // CREATE_NEW fails when the name is taken, and that return skips the DeleteFileW below, so an
  // existing file stays. The share mode 0 keeps others from opening the file while it is half
  // written.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  std::error_code ec;
  // Each round drops what was written and offers the rest. After a failure `ec` ends the loop.
  while (!ec && !bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      ec = last_error();
    }
    bytes.remove_prefix(written);
  }
  // Flushed before the caller can publish the file under its final name, so that the name does not
  // come to stand for bytes still in the cache.
  if (!ec && !::FlushFileBuffers(file)) {
    ec = last_error();
  }
  ::CloseHandle(file);
  if (ec) {
    ::DeleteFileW(path.c_str());
  }
  return ec;
}

config::Result<std::string> read_key_file(const std::filesystem::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return failure(texts::kReadFailed, path, last_error());
  }
  std::string blob;
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    // A successful read of 0 bytes marks the end of the file, so that case is told apart from an
    // error.
    if (!::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      const std::error_code ec = last_error();
      ::CloseHandle(file);
      return failure(texts::kReadFailed, path, ec);
    }
    if (got == 0) {
      break;
    }
    blob.append(chunk, got);
  }
  ::CloseHandle(file);
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  // An empty file is refused without asking DPAPI. DPAPI also checks the blob's integrity, so one
  // changed byte fails here just as a blob made for another user does. Both give the same text,
  // without the system's error.
  if (blob.empty() || !::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                            CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return config::Error{texts::kKeyUndecryptable + config::path_to_utf8(path)};
  }
  // The key is copied out first, then DPAPI's buffer is wiped before it is freed, so the clear key
  // does not linger in released memory.
  std::string key(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return key;
}

std::error_code publish(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool replace) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk. Without
  // MOVEFILE_REPLACE_EXISTING an existing `to` makes it fail.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) {
    const DWORD code = ::GetLastError();
    // Either code can mean that `to` exists; both become the one portable error that callers can
    // test for.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
      return std::make_error_code(std::errc::file_exists);
    }
    return {static_cast<int>(code), std::system_category()};
  }
  return {};
}

std::string user_name() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (!::GetUserNameW(name, &size) || size == 0) {
    return {};
  }
  // A name of four letters gives a size of 5, of which 4 are converted.
  return utf8_of(name, static_cast<int>(size - 1));  // the size counts the terminator
}

std::string host_name() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
    return {};
  }
  // Unlike GetUserNameW, this call leaves the terminator out of the size on success, so nothing is
  // subtracted.
  return utf8_of(name, static_cast<int>(size));
}

}  // namespace tollamo::tls::platform
