#include "browser/unit1.h"
#include "platform/application.h"

#include <QIcon>

namespace {

// On a Wayland desktop Qt would take its Wayland platform, where a window
// cannot place itself, so the window would not open where it belongs. X11
// through XWayland comes first wherever there is an X display, Wayland after
// it. A platform the user names (QT_QPA_PLATFORM, or -platform, which Qt
// reads after this) is left alone.
void preferX11()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}

} // namespace

int main(int argc, char *argv[])
{
    preferX11();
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
