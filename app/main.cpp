#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// The main window arrives with the application-window work; until then the
// program opens a plain window that says which parts are in place.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Quorvid");
    auto* layout = new QVBoxLayout(&window);
    auto* text = new QLabel(
        "<h2>Quorvid</h2>"
        "<p>The recorder's windows are not built yet.</p>"
        "<p>In place: settings and language files, the platform layers.</p>");
    text->setTextFormat(Qt::RichText);
    layout->addWidget(text);
    window.resize(420, 200);
    window.show();
    return app.exec();
}
