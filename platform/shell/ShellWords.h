#pragma once
// Splitting a command-line text into arguments the way a POSIX shell splits
// words, and nothing more: quotes and backslashes are honoured, but nothing is
// ever expanded or run. "$HOME", "`date`", "*", "~" and ";" stay the very
// characters the user typed. The rules are those of GLib's g_shell_parse_argv:
//   - unquoted blanks (space, tab, line breaks) separate words;
//   - '...' keeps everything inside literally;
//   - "..." keeps everything literally except that a backslash before $, `, ", a
//     backslash or a line break escapes it (before a line break both go);
//   - outside quotes a backslash keeps the next character literally (and a
//     backslash before a line break removes both);
//   - a '#' at the start of a word begins a comment that runs to the line's end;
//   - '' or "" is an empty argument.
// An unterminated quote or a trailing lone backslash is an error.

#include <string>
#include <string_view>
#include <vector>

namespace quorvid::platform {

// The words of text; an empty or blank text gives no words. False with a
// reason in error when the text cannot be split.
bool splitShellWords(std::string_view text, std::vector<std::string>& words, std::string* error = nullptr);

} // namespace quorvid::platform
