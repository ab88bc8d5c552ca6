// Draws the skin pictures at build time (run under Qt's offscreen platform):
//   skingen <resource folder> <skin folder>
// writes every resource picture and skin.qrc listing them into the resource
// folder, and Splash.png and the About window's pictures into the skin
// folder. Exit status 0 when every file
// was written.
#include "app/controls/skin/SkinPainter.h"
#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

using namespace quorvid::app::skin;

namespace {

const quorvid::platform::LogCategory kLog{"skin"};

bool save(const QImage& image, const QString& path)
{
    if (image.save(path, "PNG"))
        return true;
    logError(kLog, "cannot write " + path.toStdString());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        logError(kLog, "usage: skingen <resource folder> <skin folder>");
        return 2;
    }
    const QString resources = QString::fromLocal8Bit(argv[1]);
    const QString skinFolder = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(resources) || !QDir().mkpath(skinFolder)) {
        logError(kLog, "cannot create the output folders");
        return 1;
    }

    QStringList names;
    bool ok = true;
    const auto add = [&](const QImage& image, const QString& name) {
        ok = save(image, resources + QLatin1Char('/') + name) && ok;
        names << name;
    };
    add(DrawMainWindow(), MainPictureName());
    add(DrawProgramIcon(64), IconPictureName());
    for (const SkinButton& button : kMainButtons)
        for (ButtonState state : kButtonStates)
            add(DrawButton(button, state), ButtonPictureName(button.name, state));
    add(DrawPlayRuler(), PlayRulerPictureName());
    add(DrawPlayThumb(), PlayThumbPictureName());
    ok = save(DrawSplash(), skinFolder + QLatin1Char('/') + SplashFileName()) && ok;
    ok = save(DrawProgramIcon(256), skinFolder + QStringLiteral("/quorvid.png")) && ok;
    // The About window's pictures, read from the skin folder by name.
    const auto skinFile = [&](const QString& name) { return skinFolder + QLatin1Char('/') + name; };
    ok = save(DrawAbout(), skinFile(AboutFileName())) && ok;
    for (ButtonState state : kAboutButtonStates) {
        ok = save(DrawAboutClose(state), skinFile(AboutClosePictureName(state))) && ok;
        ok = save(DrawAboutOthers(state), skinFile(AboutOthersPictureName(state))) && ok;
    }
    for (bool vertical : {false, true})
        ok = save(DrawAboutSeparator(vertical), skinFile(AboutSeparatorFileName(vertical))) && ok;

    QFile qrc(resources + QStringLiteral("/skin.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logError(kLog, "cannot write skin.qrc");
        return 1;
    }
    QTextStream out(&qrc);
    out << "<RCC>\n  <qresource prefix=\"/skin\">\n";
    for (const QString& name : names)
        out << "    <file>" << name << "</file>\n";
    out << "  </qresource>\n</RCC>\n";
    out.flush();
    return ok && qrc.error() == QFile::NoError ? 0 : 1;
}
