#include <QApplication>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "travisk/Travisk.h"

// The main window arrives with the application-window work; until then the
// program opens a plain window that says which parts are in place, using the
// real language loading and the real recording library so that a broken
// install shows up here rather than in a later window.
using namespace quorvid::settings;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    InitAppPaths();
    const bool translated = LoadLanguage(GlobalVars.LanguageFile);

    QString codecs;
    for (const QString& name : QString::fromUtf8(GetVideoCodeStr()).split('\n', Qt::SkipEmptyParts))
        codecs += "<li>" + name.toHtmlEscaped() + "</li>";

    QWidget window;
    window.setWindowTitle("Quorvid");
    auto* layout = new QVBoxLayout(&window);
    auto* text = new QLabel("<h2>Quorvid</h2>"
                            "<p>The recorder's windows are not built yet. In place: the settings record and "
                            "language files, the platform layers, the screen-recording library and the "
                            "capture component's runtime and device lists.</p>"
                            "<p>Language file: " +
                            QString::fromStdString(GlobalVars.LanguageFile).toHtmlEscaped() +
                            (translated ? "" : " (not loaded; built-in English texts)") +
                            "</p>"
                            "<p>Screen-recording compressors installed:</p><ul>" +
                            codecs + "</ul>");
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    layout->addWidget(text);
    window.resize(480, 320);
    window.show();
    return app.exec();
}
