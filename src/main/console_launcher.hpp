// tollamo.com, the console launcher beside tollamo.exe on Windows. tollamo.exe is a windowed
// program: a command prompt neither waits for it nor learns its exit status, and its lines
// come after the next prompt. Typed as "tollamo", the prompt finds tollamo.com first (.COM comes
// before .EXE); it starts tollamo.exe with the same arguments and, for the diagnostic modes,
// with its console, waits for it and ends with its status. Window mode is handed on at once
// and without the console, so no console window stays open for it.
#pragma once

#include <string>
#include <string_view>

namespace tollamo::app {

// The part of a Windows command line after the program's name, exactly as written, so the
// program started with it reads the same arguments (the name ends at the closing quote when it
// begins with one, else at the first blank or tab; the blanks after it are dropped).
std::wstring arguments_after_program(std::wstring_view command_line);

// tollamo.exe in the folder of the launcher at `launcher_path`.
std::wstring program_beside(std::wstring_view launcher_path);

// Runs the launcher for this process's command line; its exit status.
int run_console_launcher();

}  // namespace tollamo::app
