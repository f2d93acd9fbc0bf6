// SPDX-License-Identifier: MIT
// What the running program can no longer do once its window is up, tried
// from inside it: a debugger makes each of its threads call the system, as
// code smuggled in by a picture would.
#include "desktop.h"
#include "jpegfixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QPoint Client(49, 12);
const QPoint PlayButton = Client + QPoint(140, 572);
const QPoint ExitButton = Client + QPoint(300, 572);
const QPoint SearchButton = Client + QPoint(201, 735);
const QPoint InTheBox(344 + 20, 40 + 20);

void addPicture(const QString &folder, const QString &name, QColor colour)
{
    QImage image(64, 48, QImage::Format_RGB888);
    image.fill(colour);
    QVERIFY(JpegFixtures::writeFile(QFile::encodeName(folder + u'/' + name), JpegFixtures::encode(image)));
}

// Which of the colours the box shows once it shows one of them; an invalid
// colour when none came.
QColor showsOneOf(Desktop &desktop, const QString &window, const QList<QColor> &colours)
{
    QColor seen;
    desktop.waitForScreen(window, [&](const QImage &shot) {
        const QRgb p = shot.pixel(InTheBox);
        for (const QColor &c : colours)
            if (qAbs(qRed(p) - c.red()) < 8 && qAbs(qGreen(p) - c.green()) < 8 && qAbs(qBlue(p) - c.blue()) < 8)
                seen = c;
        return seen.isValid();
    });
    return seen;
}

bool showsColour(Desktop &desktop, const QString &window, QColor colour)
{
    return showsOneOf(desktop, window, {colour}).isValid();
}

// The viewer on two pictures, red and blue, with the one listed first shown:
// its window, and the colour of the other one. The window is empty when
// that did not come.
QPair<QString, QColor> showFirstPicture(Desktop &desktop, const QString &folder, const QProcessEnvironment &env = {})
{
    if (!desktop.startViewer(folder, env))
        return {};
    const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
    if (window.isEmpty() || !desktop.click(SearchButton))
        return {};
    const QColor shown = showsOneOf(desktop, window, {Qt::red, Qt::blue});
    if (!shown.isValid())
        return {};
    return {window, shown == Qt::red ? QColor(Qt::blue) : QColor(Qt::red)};
}

// The program goes on: Play shows the next picture at once, the exit button ends it.
bool stillWorks(Desktop &desktop, const QPair<QString, QColor> &shown)
{
    return desktop.click(PlayButton) && showsColour(desktop, shown.first, shown.second) && desktop.click(ExitButton)
        && desktop.waitForExit() == 0;
}

// Has gdb stop the process and make each thread (or the first only) call
// every one of the C expressions; what each call returned, per call, one
// value per thread. Empty when gdb could not do it. The strings are put into
// memory of the process's own and freed at the end: gdb would leave them
// behind, which LeakSanitizer would report.
QList<QList<qint64>> callInside(qint64 pid, const QStringList &calls, bool everyThread)
{
    QStringList args = {QStringLiteral("-nx"), QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(pid),
                        QStringLiteral("-ex"), QStringLiteral("set pagination off")};
    static const QRegularExpression literal(QStringLiteral("\"[^\"]*\""));
    QStringList frees;
    for (QString call : calls) {
        while (true) {
            const QRegularExpressionMatch match = literal.match(call);
            if (!match.hasMatch())
                break;
            const QString name = QStringLiteral("$s%1").arg(frees.size());
            const qsizetype size = match.capturedLength() - 2 + 1;
            args << QStringLiteral("-ex") << QStringLiteral("set %1 = (char *)malloc(%2)").arg(name).arg(size)
                 << QStringLiteral("-ex") << QStringLiteral("set {char[%1]} %2 = %3").arg(size).arg(name, match.captured());
            frees << QStringLiteral("call (void)free(%1)").arg(name);
            call.replace(match.capturedStart(), match.capturedLength(), name);
        }
        args << QStringLiteral("-ex") << QStringLiteral("echo @call\\n");
        args << QStringLiteral("-ex")
             << (everyThread ? QStringLiteral("thread apply all -q print %1") : QStringLiteral("print %1")).arg(call);
    }
    for (const QString &free : frees)
        args << QStringLiteral("-ex") << free;
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"), args);
    if (!gdb.waitForFinished(180000)) {
        gdb.kill();
        gdb.waitForFinished(5000);
        return {};
    }
    const QString output = QString::fromLocal8Bit(gdb.readAllStandardOutput());
    static const QRegularExpression value(QStringLiteral("^\\$\\d+ = (-?\\d+)$"));
    QList<QList<qint64>> results;
    for (const QString &line : output.split(u'\n')) {
        if (line == u"@call")
            results.append(QList<qint64>());
        else if (const auto match = value.match(line); match.hasMatch() && !results.isEmpty())
            results.last() << match.captured(1).toLongLong();
    }
    if (results.size() != calls.size()) {
        qWarning("%s%s", qPrintable(output), gdb.readAllStandardError().constData());
        return {};
    }
    return results;
}

// A listener, on the loopback address or on a Unix socket at a path, which
// tells whether anyone called.
class Listener
{
public:
    Listener()
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listenOn(AF_INET, &address, size) && getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    explicit Listener(const QByteArray &path)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) < sizeof address.sun_path) {
            memcpy(address.sun_path, path.constData(), size_t(path.size()));
            m_listening = listenOn(AF_UNIX, &address, sizeof address);
        }
    }
    ~Listener() { ::close(m_socket); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    int port() const { return m_port; }
    bool listening() const { return m_listening || m_port > 0; }
    bool called()
    {
        const int taken = accept(m_socket, nullptr, nullptr);
        if (taken >= 0)
            ::close(taken);
        return taken >= 0 || errno != EAGAIN;
    }

private:
    bool listenOn(int family, const void *address, socklen_t size)
    {
        m_socket = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        return m_socket >= 0 && bind(m_socket, static_cast<const sockaddr *>(address), size) == 0
            && listen(m_socket, 64) == 0;
    }

    int m_socket = -1;
    int m_port = 0;
    bool m_listening = false;
};

// What would reach out of the process, each a C expression that gives -1
// where it is refused: a new connection to a Unix socket at a path, where the
// listener waits (the calls before it build its address), a datagram socket
// pair, which could send to any such socket, a handle on a process
// (pidfd_open) and the copying of another process's descriptors through one
// (pidfd_getfd), writing into a process's memory. Each succeeds in a process
// without the restriction; with it, the handle's copy fails because it is
// refused, not for want of a handle.
QStringList reachingOut(const QString &socketPath, bool restricted)
{
    return {
        // AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC; the address is the family, the
        // path and its zero. gdb would pass the address wrongly to the C
        // library's connect(), whose parameter is a union.
        QStringLiteral("($a = \"..%1\", *(short *)$a = 1, (int)syscall(%2, (int)socket(1, 524289, 0), $a, %3))")
            .arg(socketPath)
            .arg(SYS_connect)
            .arg(socketPath.toUtf8().size() + 3),
        QStringLiteral("(int)socket(1, 524289, 0)"),
        QStringLiteral("(int)socketpair(1, 524290, 0, \"12345678\")"), // SOCK_DGRAM | SOCK_CLOEXEC
        QStringLiteral("(int)pidfd_open((int)getpid(), 0)"),
        restricted ? QStringLiteral("(int)pidfd_getfd(0, 0, 0) == -1 && *(int *)__errno_location() == 1 ? -1 : 0") // EPERM
                   : QStringLiteral("(int)pidfd_getfd((int)pidfd_open((int)getpid(), 0), 0, 0)"),
        QStringLiteral("(int)process_vm_writev((int)getpid(), 0, 0, 0, 0, 0)"),
    };
}

// Ends a helper process on every path out of a test.
struct Ending
{
    QProcess &process;
    ~Ending()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

bool dbusSend(const QProcessEnvironment &env, const QStringList &args)
{
    QProcess send;
    send.setProcessEnvironment(env);
    send.start(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")} + args);
    return send.waitForFinished(20000) && send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0;
}

QString quoted(const QString &path)
{
    return u'"' + path + u'"';
}

} // namespace

class TestSandbox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty())
            QSKIP("gdb is not installed");
    }

    // After a picture was shown, each thread tries to make a file, open
    // one for writing, rename and remove one, make a folder, run a program,
    // open a TCP connection and reach out of the process: each call fails,
    // nothing changes on disk, nobody calls either listener, and the program
    // goes on as before. The same reaching out from a process without the
    // restriction succeeds, and reaches the Unix listener.
    void refusesFromEveryThread()
    {
        QTemporaryDir pictures, elsewhere, sockets;
        addPicture(pictures.path(), QStringLiteral("a.jpg"), Qt::red);
        addPicture(pictures.path(), QStringLiteral("b.jpg"), Qt::blue);
        const QString kept = elsewhere.path() + QStringLiteral("/bleibt.txt");
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(kept), "bleibt"));
        const QStringList folders = {pictures.path(), elsewhere.path()};
        const QStringList before = snapshot(folders);
        Listener listener;
        QVERIFY(listener.port() > 0);
        const QString socketPath = sockets.path() + QStringLiteral("/hoert");
        Listener unixListener(QFile::encodeName(socketPath));
        QVERIFY(unixListener.listening());

        QProcess unrestricted;
        Ending endUnrestricted{unrestricted};
        unrestricted.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(unrestricted.waitForStarted(10000));
        const QStringList open = reachingOut(socketPath, false);
        const QList<QList<qint64>> opened = callInside(unrestricted.processId(), open, false);
        QCOMPARE(opened.size(), open.size());
        for (int i = 0; i < open.size(); ++i)
            QVERIFY2(opened[i].size() == 1 && opened[i].first() >= 0, qPrintable(open[i]));
        QVERIFY(unixListener.called());

        Desktop desktop;
        const auto shown = showFirstPicture(desktop, pictures.path());
        QVERIFY(!shown.first.isEmpty());
        const QString made = elsewhere.path() + QStringLiteral("/neu.txt");
        const QString ran = elsewhere.path() + QStringLiteral("/lief");
        const QStringList calls = QStringList{
            QStringLiteral("(int)open(%1, 0101, 0600)").arg(quoted(made)), // O_WRONLY | O_CREAT
            QStringLiteral("(int)open(%1, 01)").arg(quoted(kept)), // O_WRONLY
            QStringLiteral("(int)open(%1, 01002)").arg(quoted(kept)), // O_RDWR | O_TRUNC
            QStringLiteral("(int)truncate(%1, 0)").arg(quoted(kept)),
            QStringLiteral("(int)rename(%1, %2)").arg(quoted(kept), quoted(kept + u'~')),
            QStringLiteral("(int)unlink(%1)").arg(quoted(kept)),
            QStringLiteral("(int)mkdir(%1, 0700)").arg(quoted(elsewhere.path() + QStringLiteral("/neu"))),
            QStringLiteral("(int)chmod(%1, 0777)").arg(quoted(kept)),
            QStringLiteral("(int)system(\"touch %1\")").arg(ran),
            QStringLiteral("(int)execve(\"/bin/touch\", 0, 0)"),
            QStringLiteral("(int)socket(2, 1, 0)"), // AF_INET, SOCK_STREAM
        } + reachingOut(socketPath, true);
        const QList<QList<qint64>> results = callInside(desktop.viewer().processId(), calls, true);
        QCOMPARE(results.size(), calls.size());
        for (int i = 0; i < calls.size(); ++i) {
            QVERIFY2(!results[i].isEmpty(), qPrintable(calls[i]));
            for (const qint64 result : results[i])
                // system() reports its shell's failure as exit status 127.
                QVERIFY2(result == -1 || (calls[i].contains(u"system") && result == 127 << 8),
                         qPrintable(QStringLiteral("%1 returned %2").arg(calls[i]).arg(result)));
        }
        qInfo("%lld threads refused every call", qint64(results.first().size()));
        // A TCP connection needs a socket that is refused; the listener
        // also stands for the network beyond the loopback.
        QVERIFY(!listener.called());
        QVERIFY(!unixListener.called());

        QVERIFY(stillWorks(desktop, shown));
        QCOMPARE(snapshot(folders), before);
    }

    // A screen reader finds the program on the accessibility bus, named by a
    // session bus on an abstract socket, and presses Play: the connections
    // made at start go on serving after the restriction.
    void screenReaderPressesAfterwards()
    {
        const QString launcherProgram = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (!QFile::exists(launcherProgram) || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
            || QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import dbus")}) != 0)
            QSKIP("dbus-daemon, at-spi2-core or python3-dbus is missing");
        QTemporaryDir home, pictures;
        addPicture(pictures.path(), QStringLiteral("a.jpg"), Qt::red);
        addPicture(pictures.path(), QStringLiteral("b.jpg"), Qt::blue);
        Desktop desktop;
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        QProcess bus;
        Ending endBus{bus};
        bus.setProcessEnvironment(env);
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--address=unix:abstract=/tmp/wendora-test-%1").arg(QCoreApplication::applicationPid())});
        QVERIFY(bus.waitForReadyRead(20000));
        const QString address = QString::fromLatin1(bus.readLine().trimmed());
        QVERIFY2(address.startsWith(u"unix:abstract="), qPrintable(address));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        QProcess launcher;
        Ending endLauncher{launcher};
        launcher.setProcessEnvironment(env);
        launcher.start(launcherProgram, {QStringLiteral("--launch-immediately")});
        QVERIFY(launcher.waitForStarted(10000));
        const QStringList busAddress = {QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                        QStringLiteral("org.a11y.Bus.GetAddress")};
        QTRY_VERIFY_WITH_TIMEOUT(dbusSend(env, busAddress), 30000);
        QVERIFY(dbusSend(env, {QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                               QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("string:org.a11y.Status"),
                               QStringLiteral("string:IsEnabled"), QStringLiteral("variant:boolean:true")}));

        QProcessEnvironment viewerEnv;
        for (const char *name : {"HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
            viewerEnv.insert(QString::fromLatin1(name), env.value(QString::fromLatin1(name)));
        const auto shown = showFirstPicture(desktop, pictures.path(), viewerEnv);
        QVERIFY(!shown.first.isEmpty());
        QProcess reader;
        Ending endReader{reader};
        reader.setProcessEnvironment(env);
        reader.setProcessChannelMode(QProcess::ForwardedChannels);
        reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SCREEN_READER), QStringLiteral("Wendora"),
                                                          QStringLiteral("Diashow starten"), QStringLiteral("60")});
        QVERIFY(reader.waitForFinished(90000));
        QCOMPARE(reader.exitCode(), 0);
        QVERIFY(showsColour(desktop, shown.first, shown.second));
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // On a kernel without Landlock, or with an older version of it, the
    // program starts as before, shows pictures and says nothing; it keeps
    // what that kernel offers, and the system-call filter in any case.
    void startsOnOlderKernels_data()
    {
        QTest::addColumn<int>("abi");
        QTest::newRow("no Landlock") << 0;
        QTest::newRow("Landlock 1") << 1;
        QTest::newRow("Landlock 3") << 3;
        QTest::newRow("Landlock 5") << 5;
    }
    void startsOnOlderKernels()
    {
        QFETCH(int, abi);
        QTemporaryDir pictures, elsewhere;
        addPicture(pictures.path(), QStringLiteral("a.jpg"), Qt::red);
        addPicture(pictures.path(), QStringLiteral("b.jpg"), Qt::blue);
        QProcessEnvironment env;
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LANDLOCK_SHIM));
        env.insert(QStringLiteral("LANDLOCK_ABI"), QString::number(abi));
        // The shim comes before AddressSanitizer's own library, which it
        // would take for a mistake.
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":verify_asan_link_order=0"));

        Desktop desktop;
        const auto shown = showFirstPicture(desktop, pictures.path(), env);
        QVERIFY(!shown.first.isEmpty());
        const QString made = elsewhere.path() + QStringLiteral("/neu.txt");
        const QList<QList<qint64>> results = callInside(
            desktop.viewer().processId(),
            {QStringLiteral("(int)execve(\"/bin/touch\", 0, 0)"), QStringLiteral("(int)mkdir(%1, 0700)").arg(quoted(made))},
            false);
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0], QList<qint64>{-1});
        QCOMPARE(QFileInfo::exists(made), abi == 0);
        QVERIFY(stillWorks(desktop, shown));
    }
};

QTEST_GUILESS_MAIN(TestSandbox)
#include "tst_sandbox.moc"
