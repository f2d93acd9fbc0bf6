#include "browser/unit1.h"
#include "platform/application.h"

#include <QIcon>

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    app.setTitle(QStringLiteral("Wendora"));
    // The desktop entry of that name gives the taskbar its "Wendora".
    QGuiApplication::setDesktopFileName(QStringLiteral("wendora"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/wendora.png")));
    app.initialize();
    app.setAbortCleanup([] { PictureNames.clear(); });
    const int code = app.runMainWindow([] { return new TForm1; });
    PictureNames.clear();
    return code;
}
