// The yardstick for the program's start-up: a Qt program that shows one
// plain widget of the main window's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1200, 769);
    window.show();
    return app.exec();
}
