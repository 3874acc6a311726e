// Names that Windows does not treat as plain names of a file in a folder. Pure text rules,
// applied where the files are Windows files.
#pragma once

#include <string_view>

namespace tollamo::site {

// A reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and their superscript-digit forms,
// CONIN$, CONOUT$), case-insensitive, also with an extension or trailing dots and blanks
// ("nul.txt", "Aux.html", "CON ."): Windows opens the device instead of a file in the folder.
bool is_windows_device_name(std::string_view name);

// A name Windows would not take as written: a ':' (a drive, or an alternate stream such as
// "file::$DATA"), a trailing dot or blank (dropped on open, so "..." or ".. " can mean ".."),
// or a device name.
bool is_unsafe_windows_name(std::string_view name);

}  // namespace tollamo::site
