#pragma once
// A language in which every key has its own text, none of them English, so a
// test can tell that a window shows each caption from the table (and which
// one), and that nothing it shows is a built-in English text.

#include "settings/ResStr.h"

#include <QString>

#include <set>
#include <string>
#include <vector>

class QWidget;

namespace quorvid::test {

// The distinct text of key: non-ASCII, unique to the key, with the built-in
// text's placeholders in their order (so FormatText fills it, not the
// built-in text).
std::string distinctText(settings::LangKey key);

// Writes a language file ([LANGRES]) holding distinctText for every key.
void writeDistinctLanguageFile(const std::string& path);

// Puts the distinct language in use (restoreBuiltInLanguage() ends it).
void installDistinctLanguage();

// What the user sees of a key's distinct text (ToDisplayText applied).
QString shownText(settings::LangKey key);

// Every visible text under root (its title, labels, buttons, group boxes,
// tabs, combo and list items, tool tips) that equals some key's built-in
// English text, except those in allowed (a window's fixed texts).
std::vector<std::string> builtInTextsShown(const QWidget* root, const std::set<std::string>& allowed = {});

} // namespace quorvid::test
