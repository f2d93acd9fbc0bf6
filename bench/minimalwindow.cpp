// SPDX-License-Identifier: MIT
// The yardsticks for the program's start-up: a Qt program that shows one
// plain widget of the main window's size, or with "label" one label with a
// line of text, which also has Qt read the font configuration.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool label = argc > 1 && std::strcmp(argv[1], "label") == 0;
    const std::unique_ptr<QWidget> window(label ? new QLabel(QStringLiteral("Keine Bilder im gewählten Verzeichnis!"))
                                                : new QWidget);
    window->resize(1200, 769);
    window->show();
    return app.exec();
}
