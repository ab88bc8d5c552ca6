/*
 * Splits a command-line text into words in one left-to-right scan. `current` gathers the word
 * being built, `inWord` records that a word has begun, and `out` collects finished words. A blank
 * closes the open word, and the text's end closes the last one. The caller's vector is replaced
 * only when the whole text splits, so any failure leaves it as it was. `isWordBreak` decides what
 * separates words, and `fail` writes a reason only when the caller asked for one.
 */
#include "platform/shell/ShellWords.h"

namespace quorvid::platform {

namespace {

bool isWordBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void fail(std::string* error, const char* why)
{
    if (error)
        *error = why;
}

} // namespace

bool splitShellWords(std::string_view text, std::vector<std::string>& words, std::string* error)
{
    std::vector<std::string> out;
    std::string current;
    // Kept apart from `current.empty()` so that quotes with nothing inside still make a word: the
    // text `'' x` gives the two words "" and "x".
    bool inWord = false;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (isWordBreak(c)) {
            if (inWord) {
                out.push_back(std::move(current));
                current.clear();
                inWord = false;
            }
            ++i;
            continue;
        }
        // A '#' inside a word is an ordinary character, so `a#b` stays one word. The skip stops on
        // the line break itself, which then ends any word on the next round.
        if (c == '#' && !inWord) {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= n) {
                fail(error, "the text ends with a lone backslash");
                return false;
            }
            // A backslash before a line break drops both and does not start a word, so `a\`
            // followed by a line break and then `b` joins into "ab".
            if (text[i + 1] != '\n') {
                current += text[i + 1];
                inWord = true;
            }
            i += 2;
            continue;
        }
        if (c == '\'') {
            // Nothing inside single quotes is special, not even a backslash, so the first
            // following quote closes them.
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                fail(error, "a single quote is not closed");
                return false;
            }
            current.append(text.substr(i + 1, close - i - 1));
            inWord = true;
            i = close + 1;
            continue;
        }
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Any other escaped character keeps its backslash: inside double quotes `a\b`
                // gives `a\b`. A backslash as the text's last character is kept, and the loop then
                // ends with the quote unclosed.
                if (d == '\\' && i + 1 < n) {
                    const char next = text[i + 1];
                    if (next == '\n') {
                        i += 2;
                        continue;
                    }
                    if (next == '$' || next == '`' || next == '"' || next == '\\') {
                        current += next;
                        i += 2;
                        continue;
                    }
                }
                current += d;
                ++i;
            }
            if (!closed) {
                fail(error, "a double quote is not closed");
                return false;
            }
            inWord = true;
            continue;
        }
        current += c;
        inWord = true;
        ++i;
    }
    if (inWord)
        out.push_back(std::move(current));
    // Reached only when every quote closed and no backslash was left alone.
    words = std::move(out);
    return true;
}

} // namespace quorvid::platform
