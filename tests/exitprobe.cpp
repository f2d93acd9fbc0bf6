// SPDX-License-Identifier: MIT
// Ends as the program does, through its window and endIfWorkersRun(), with a
// worker that draws into a picture a static holds: no worker, one that has
// ended before the exit, or one that is still drawing. The static says on
// standard output when it is destroyed, as at a usual end of main().
#include "toolkit/application.h"
#include "base/task.h"

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

struct Canvas
{
    QImage image{640, 480, QImage::Format_RGB32};
    ~Canvas() { std::printf("statics destroyed\n"); }
};

Canvas &canvas()
{
    static Canvas c;
    return c;
}

// Scaled, as the view's copy is drawn.
void draw(int hue)
{
    QImage source(64, 48, QImage::Format_RGB32);
    source.fill(QColor::fromHsv(hue % 360, 255, 255));
    QPainter painter(&canvas().image);
    painter.drawImage(canvas().image.rect(), source);
}

void terminateSoon()
{
    QMetaObject::invokeMethod(qApp, [] { Application::instance()->terminate(); }, Qt::QueuedConnection);
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray worker = argc > 1 ? argv[1] : "";
    int toolkitArgc = 1;
    Application app(toolkitArgc, argv);
    canvas();
    QTimer ended;
    const int code = app.runMainWindow([] { return new QWidget; }, [&] {
        if (worker == "none") {
            terminateSoon();
        } else if (worker == "ended") {
            startWorker([] { draw(0); });
            QObject::connect(&ended, &QTimer::timeout, [] {
                if (liveWorkers() == 0)
                    Application::instance()->terminate();
            });
            ended.start(10);
        } else {
            startWorker([] {
                draw(0);
                terminateSoon();
                for (int hue = 1;; ++hue)
                    draw(hue);
            });
        }
    });
    Application::endIfWorkersRun(code);
    return code;
}
