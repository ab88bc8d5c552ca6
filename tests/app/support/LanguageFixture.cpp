/*
 * Builds a language in which every key has a distinct, non-ASCII text, and scans a widget tree for
 * captions that still equal a built-in text. distinctText is the one source used for the language
 * file, the installed table and shownText, so a test can compare what a window shows with the
 * shownText of the key it expects. builtInTextsShown compares against the built-in texts after
 * ToDisplayText, the same step shownText applies, so both sides are in displayed form.
 */
#include "tests/app/support/LanguageFixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QWidget>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace quorvid::test {

using settings::LangKey;

std::string distinctText(LangKey key)
{
    // Cyrillic and a Latin letter with a diaeresis around the key's number:
    // no key's text is a prefix of another's, and none is ASCII.
    std::string text = "\xD0\x96" + std::to_string(static_cast<int>(key)) + "\xC3\xBC";
    const std::string builtIn = settings::builtInText(key);
    // The loop stops one short of the end, so a lone '%' as the last character is never read past.
    for (std::size_t i = 0; i + 1 < builtIn.size(); ++i) {
        if (builtIn[i] != '%')
            continue;
        const char next = builtIn[i + 1];
        // A "%%" is skipped as a pair, so its second '%' does not start a placeholder.
        if (next == '%') {
            ++i;
            continue;
        }
        // Only %s, %S, %d and %D are copied, each as a space and the placeholder, in their
        // built-in order. Example: a built-in "%d of %s, 100%%" gives the key's text followed by "
        // %d %s".
        if (next == 's' || next == 'S' || next == 'd' || next == 'D') {
            text += " %";
            text += next;
            ++i;
        }
    }
    return text;
}

void writeDistinctLanguageFile(const std::string& path)
{
    // Binary keeps each '\n' as written; trunc replaces a file left by an earlier test.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[LANGRES]\n";
    for (std::size_t i = 0; i < settings::kLangKeyCount; ++i) {
        const auto key = static_cast<LangKey>(i);
        out << settings::langKeyName(key) << '=' << distinctText(key) << '\n';
    }
    // A stream failure sticks, so this one check after all the writes catches a failed open or any
    // failed write.
    if (!out)
        throw std::runtime_error("cannot write the language file " + path);
}

void installDistinctLanguage()
{
    // The table is built in memory and handed over whole, so the language file on disk plays no
    // part here.
    auto table = std::make_shared<settings::LanguageTable>();
    for (std::size_t i = 0; i < settings::kLangKeyCount; ++i) {
        const auto key = static_cast<LangKey>(i);
        table->setText(key, distinctText(key));
    }
    settings::installLanguage(std::move(table));
}

QString shownText(LangKey key)
{
    return QString::fromStdString(settings::ToDisplayText(distinctText(key)));
}

namespace {

std::set<std::string> builtInDisplayTexts()
{
    std::set<std::string> texts;
    for (std::size_t i = 0; i < settings::kLangKeyCount; ++i) {
        std::string text = settings::ToDisplayText(settings::builtInText(static_cast<LangKey>(i)));
        // Empty texts are left out, so an empty caption never counts as a built-in text.
        if (!text.empty())
            texts.insert(std::move(text));
    }
    return texts;
}

} // namespace

std::vector<std::string> builtInTextsShown(const QWidget* root, const std::set<std::string>& allowed)
{
    // Computed once per process from the built-in texts, not the installed language, so installing
    // the distinct language does not change it.
    static const std::set<std::string> builtIn = builtInDisplayTexts();
    std::vector<std::string> found;
    auto check = [&](const QWidget* where, const QString& shown) {
        // Buttons and labels show "&x" as an underlined x; the text a user
        // reads is without the ampersand.
        std::string text = shown.toStdString();
        std::string plain = QString(shown).remove(QLatin1Char('&')).toStdString();
        // Both the raw caption and its ampersand-free form are tried, so "&Stop" and "Stop" both
        // match "Stop"; a caption is reported at most once.
        for (const std::string& candidate : {text, plain}) {
            if (!candidate.empty() && builtIn.count(candidate) && !allowed.count(candidate)) {
                // Reported as "objectName: "text""; an unnamed widget leaves the name before the
                // colon empty.
                found.push_back(where->objectName().toStdString() + ": \"" + candidate + "\"");
                return;
            }
        }
    };
    // findChildren does not return root itself, so it is put first by hand.
    std::vector<const QWidget*> widgets{root};
    for (QWidget* w : root->findChildren<QWidget*>())
        widgets.push_back(w);
    for (const QWidget* w : widgets) {
        // Only top-level windows show their title, so child widgets' titles are not checked.
        if (w->isWindow())
            check(w, w->windowTitle());
        check(w, w->toolTip());
        if (auto* label = qobject_cast<const QLabel*>(w))
            check(w, label->text());
        if (auto* button = qobject_cast<const QAbstractButton*>(w))
            check(w, button->text());
        if (auto* group = qobject_cast<const QGroupBox*>(w))
            check(w, group->title());
        if (auto* tabs = qobject_cast<const QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                check(w, tabs->tabText(i));
        if (auto* combo = qobject_cast<const QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                check(w, combo->itemText(i));
        if (auto* list = qobject_cast<const QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i)
                check(w, list->item(i)->text());
    }
    return found;
}

} // namespace quorvid::test
