// Native pickers and message boxes on Windows, each on a thread of its own so the message loop
// never waits for the user. Included by the Windows shell's files only.
#pragma once

#include <functional>
#include <string>

#include "shell/shell.hpp"

namespace tollamo::shell {

using PostToUi = std::function<void(std::function<void()>)>;

// IFileOpenDialog (folders or files); `done` runs once, through `post`.
void start_picker(PickRequest request, PostToUi post, std::function<void(PickResult)> done);

enum class MessageBoxKind {
  alert,    // OK, an information sign
  confirm,  // OK and Cancel, a question mark
  warning,  // OK, a warning sign
};

// MessageBoxW; `answer` runs once, through `post`, with true for OK.
void start_message_box(std::string caption, std::string text, MessageBoxKind kind, PostToUi post,
                       std::function<void(bool)> answer);

// "*.html;*.htm": the pattern list of a picker filter.
std::wstring filter_pattern(const FileFilter& filter);

}  // namespace tollamo::shell
