// SPDX-License-Identifier: MIT
// Linked into the program for the benchmark only: where its start goes. It
// clicks the search once the window is painted, and prints the
// CLOCK_MONOTONIC time in nanoseconds of each step, a line "step ns" each,
// once the first picture is on screen; then it ends the program.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <dlfcn.h>
#include <jpeglib.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

long long now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Set on whichever thread decodes first, the split's bands included.
std::atomic<long long> firstRows = 0;
std::atomic<long long> decoded = 0;

class StartMarks : public QObject
{
public:
    explicit StartMarks(QObject *parent) : QObject(parent), m_constructed(now()) {}

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (!m_mapped && event->type() == QEvent::Expose && object->isWindowType()
            && static_cast<QWindow *>(object)->isExposed())
            m_mapped = now();
        if (event->type() != QEvent::Paint || !object->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(object);
        if (!m_painted && widget->isWindow()) {
            m_painted = -1;
            // The window's children are painted in the same pass, after it.
            QTimer::singleShot(0, this, [this, widget] {
                m_painted = now();
                search(widget);
            });
        } else if (m_listed && !m_shown && decoded && widget->objectName() == QLatin1String("Image1")) {
            m_shown = -1;
            QTimer::singleShot(0, this, [this] {
                m_shown = now();
                report();
            });
        }
        return false;
    }

private:
    // As the user would, once the window is there.
    void search(QWidget *window)
    {
        auto *list = window->findChild<QAbstractItemView *>(QStringLiteral("ListBox1"));
        QObject *button = window->findChild<QObject *>(QStringLiteral("Image6"));
        if (!list || !list->model() || !button) {
            std::fprintf(stderr, "startmarks: no list or search button\n");
            ::_exit(1);
        }
        connect(list->model(), &QAbstractItemModel::modelReset, this, [this, list] {
            if (!m_listed && list->model()->rowCount() > 0)
                m_listed = now();
        });
        m_clicked = now();
        QMetaObject::invokeMethod(button, "clicked");
    }

    void report()
    {
        std::printf("constructed %lld\nmapped %lld\npainted %lld\nclicked %lld\nlisted %lld\nfirst-rows %lld\n"
                    "decoded %lld\nshown %lld\n",
                    m_constructed, m_mapped, m_painted, m_clicked, m_listed, firstRows.load(), decoded.load(), m_shown);
        std::fflush(stdout);
        ::_exit(0);
    }

    long long m_constructed;
    long long m_mapped = 0;
    long long m_painted = 0;
    long long m_clicked = 0;
    long long m_listed = 0;
    long long m_shown = 0;
};

void watchStart()
{
    QCoreApplication::instance()->installEventFilter(new StartMarks(QCoreApplication::instance()));
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchStart)

// libjpeg's own calls, marked on the way through.
extern "C" JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines)
{
    static const auto real = next<JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION)>("jpeg_read_scanlines");
    const JDIMENSION lines = real(cinfo, scanlines, max_lines);
    long long none = 0;
    if (lines > 0)
        firstRows.compare_exchange_strong(none, now());
    return lines;
}

extern "C" boolean jpeg_finish_decompress(j_decompress_ptr cinfo)
{
    static const auto real = next<boolean (*)(j_decompress_ptr)>("jpeg_finish_decompress");
    const boolean done = real(cinfo);
    long long none = 0;
    decoded.compare_exchange_strong(none, now());
    return done;
}
