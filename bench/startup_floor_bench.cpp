// The floor of the start-up benchmark: the least a Qt Widgets program built
// like quorvid does before its first window, a plain 600 x 439 window, is
// mapped.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("floor");
    window.setFixedSize(600, 439);
    window.show();
    return QApplication::exec();
}
