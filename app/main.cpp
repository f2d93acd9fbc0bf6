#include "browser/unit1.h"
#include "platform/application.h"

#include <QIcon>

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    app.setTitle(QStringLiteral("Wendora"));
    // Ties the window to the installed desktop entry, which gives the taskbar
    // its name and icon; on X11 the entry's StartupWMClass does that, as the
    // window class is the application name.
    QGuiApplication::setDesktopFileName(QStringLiteral(WENDORA_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/wendora.png")));
    app.initialize();
    app.setAbortCleanup([] { PictureNames.clear(); });
    const int code = app.runMainWindow([] { return new TForm1; });
    PictureNames.clear();
    return code;
}
