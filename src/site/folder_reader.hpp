// Reading a folder's entries as the system lists them: names and whether each is a folder,
// without a status query per entry where the listing already tells the type. The system calls
// live in folder_reader_posix.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tollamo::site {

struct FolderEntry {
  std::string name;        // the name's bytes as stored (not necessarily valid UTF-8)
  bool is_folder = false;  // a folder itself, not a symbolic link to one
};

// Every entry except "." and ".."; empty when the folder cannot be read, and an entry whose
// type cannot be learned is left out.
std::vector<FolderEntry> read_folder_entries(const std::filesystem::path& folder);

}  // namespace tollamo::site
