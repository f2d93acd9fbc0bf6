// SPDX-License-Identifier: MIT
#include "toolkit/application.h"
#include "toolkit/errorreport.h"
#include "base/exception.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QtTest>
#include "modal.h"
#include "testmain.h"

namespace {

// Raises an error from inside an event handler, as a failing command does.
class Thrower : public QObject
{
public:
    // Read when the event is delivered, not when it is posted, so a test can change it between two
    // events.
    QString message = QStringLiteral("Wrong image format");
    bool event(QEvent *e) override
    {
        // Only QEvent::User throws; other events take their normal course. The exception leaves
        // through Qt's event delivery, and the tests expect it to arrive at the presenter instead
        // of at the caller of processEvents().
        if (e->type() == QEvent::User)
            throw Exception(message);
        return QObject::event(e);
    }
};

// The desktop's order of dialog buttons, chosen by the test.
class ButtonLayoutStyle : public QProxyStyle
{
public:
    explicit ButtonLayoutStyle(int layout) : QProxyStyle(QStringLiteral("Fusion")), m_layout(layout) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Only the button layout is replaced. The other hints come from Fusion, so a box differs
        // between layouts in nothing but what this hint governs.
        if (hint == SH_DialogButtonLayout)
            return m_layout;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    int m_layout;
};

// One report as the presenter received it, kept so that a test can count and read reports
// afterwards.
struct Shown
{
    QString title;
    QString text;
};

} // namespace

// The presenter is a static hook shared by all tests. Most tests record reports through the one
// that init() installs; those that need the real message box set an empty one first.
class TestErrorReport : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so the counts of m_shown
    // start at 0 every time.
    void init()
    {
        m_shown.clear();
        ErrorReport::setPresenter([this](QWidget *, const QString &title, const QString &text) {
            m_shown.append({title, text});
            return ErrorReport::Answer::Ok;
        });
    }
    // Presenters set by the tests capture locals by reference, so none may stay installed once its
    // test has returned.
    void cleanup() { ErrorReport::setPresenter({}); }

    void reportText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("period added") << "Wrong image format" << "Wrong image format.";
        QTest::newRow("period kept") << "Out of bounds." << "Out of bounds.";
        // An exclamation mark does not count as an end: "Fertig!" still gets its period and
        // becomes "Fertig!.".
        QTest::newRow("only a period counts") << "Fertig!" << "Fertig!.";
        // An empty message gets no lone period; the report then begins with the two line breaks.
        QTest::newRow("empty") << "" << "";
    }
    void reportText()
    {
        QFETCH(QString, message);
        QFETCH(QString, firstLine);
        QCOMPARE(ErrorReport::reportText(message),
                 firstLine + "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
    }

    void handlerErrorIsReportedAndProgramGoesOn()
    {
        Thrower thrower;
        // The event queue takes ownership of the event, which is why it is made with new and not
        // deleted here.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown[0].title, QStringLiteral("Wendora"));
        QVERIFY(m_shown[0].text.startsWith(QStringLiteral("Wrong image format.\n\n")));

        // After OK the next event is handled as usual.
        thrower.message = QStringLiteral("JPEG error");
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        // The list is not cleared in between: 2 is one report for each of the two events.
        QCOMPARE(m_shown.size(), 2);
    }

    void errorBehindAnOpenReportDoesNotStack()
    {
        Thrower thrower;
        ErrorReport::setPresenter([&](QWidget *, const QString &title, const QString &text) {
            m_shown.append({title, text});
            // Events keep coming while the report waits for the user.
            QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
            // Delivers the second event while the first report is still open, so Thrower throws
            // inside the presenter's own call. Were that error presented too, the presenter would
            // post another event and nest without end; the count must stay 1.
            QCoreApplication::processEvents();
            return ErrorReport::Answer::Ok;
        });
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        QCOMPARE(m_shown.size(), 1);
    }

    void focusComesBackAfterOk()
    {
        QWidget window;
        auto *first = new QLineEdit(&window);
        auto *second = new QLineEdit(&window);
        second->move(0, 40);
        window.show();
        // Keyboard focus settles only in an active window, so the test waits for that before it
        // sets the focus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        second->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), second);
        ErrorReport::setPresenter([&](QWidget *, const QString &, const QString &) {
            first->setFocus(); // as a modal box takes the focus
            return ErrorReport::Answer::Ok;
        });
        Thrower thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        // Compared without waiting: the focus has to be back by the time processEvents() returns.
        QCOMPARE(QApplication::focusWidget(), second);
    }

    // The real box: title, icon, text and buttons; Escape and the close box mean OK.
    void realBox_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("abort");
        QTest::newRow("OK") << "ok" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("close box") << "close" << false;
        QTest::newRow("Abort") << "abort" << true;
    }
    void realBox()
    {
        QFETCH(QString, action);
        QFETCH(bool, abort);
        // Takes out the recorder of init(), so that show() opens the real box.
        ErrorReport::setPresenter({});
        QStringList captions;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool okIsDefault = false;
        // Has to exist before show() is called, because the box must be answered while show() is
        // still waiting for it. What it sees goes into the locals, which are compared after the
        // box has closed.
        const ModalAnswer answerer([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            const auto buttons = box->findChildren<QPushButton *>();
            // Order on screen, left to right.
            QList<QPushButton *> sorted(buttons.begin(), buttons.end());
            // findChildren() follows the object tree, not the screen, so the buttons are sorted by
            // their x position.
            std::sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
            for (QPushButton *b : sorted)
                captions << b->text();
            // Guards the fixed indices below: 0 is the left button, 1 the right one.
            QCOMPARE(sorted.size(), 2);
            okIsDefault = sorted[0]->isDefault();
            if (action == "ok")
                sorted[0]->click();
            else if (action == "abort")
                sorted[1]->click();
            else if (action == "escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
        });
        const auto answer = ErrorReport::show(nullptr, QStringLiteral("Wendora"), ErrorReport::reportText("Out of bounds."));
        QCOMPARE(title, QStringLiteral("Wendora"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(text, ErrorReport::reportText("Out of bounds."));
        // text() returns the caption with its mnemonic mark, hence the ampersand in "&OK".
        QCOMPARE(captions, QStringList({"&OK", "Abort"}));
        QVERIFY(okIsDefault);
        // Reduced to a yes or no, so the OK, Escape and close box rows all expect false.
        QCOMPARE(answer == ErrorReport::Answer::Abort, abort);
    }

    // Qt orders dialog buttons by the desktop's layout: OK stays left of
    // Abort and the default on each of them.
    void buttonOrderOnEveryLayout_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("Windows") << int(QDialogButtonBox::WinLayout);
        QTest::newRow("macOS") << int(QDialogButtonBox::MacLayout);
        QTest::newRow("KDE") << int(QDialogButtonBox::KdeLayout);
        QTest::newRow("GNOME") << int(QDialogButtonBox::GnomeLayout);
        QTest::newRow("Android") << int(QDialogButtonBox::AndroidLayout);
    }
    void buttonOrderOnEveryLayout()
    {
        QFETCH(int, layout);
        ErrorReport::setPresenter({});
        QApplication::setStyle(new ButtonLayoutStyle(layout));
        // The application owns the style it is given. The guard puts Fusion back even when a
        // failed check returns early, so later tests do not inherit this layout.
        const auto restore = qScopeGuard([] { QApplication::setStyle(QStringLiteral("Fusion")); });
        QStringList captions;
        bool okIsDefault = false;
        const ModalAnswer answerer([&](QWidget *modal) {
            auto buttons = modal->findChildren<QPushButton *>();
            std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
            for (QPushButton *b : buttons)
                captions << b->text();
            QCOMPARE(buttons.size(), 2);
            okIsDefault = buttons[0]->isDefault();
            buttons[0]->click();
        });
        const auto answer = ErrorReport::show(nullptr, QStringLiteral("Wendora"), ErrorReport::reportText("Out of bounds."));
        QCOMPARE(captions, QStringList({"&OK", "Abort"}));
        QVERIFY(okIsDefault);
        QCOMPARE(answer, ErrorReport::Answer::Ok);
    }

    void failedStartUpEndsWith217_data()
    {
        QTest::addColumn<bool>("outOfMemory");
        QTest::addColumn<QString>("firstLine");
        // The exception's text has no period; the report adds it, as reportText() does for any
        // such message.
        QTest::newRow("error") << false << "Form resource TForm1 not found.";
        QTest::newRow("out of memory") << true << "Out of memory.";
    }
    void failedStartUpEndsWith217()
    {
        QFETCH(bool, outOfMemory);
        QFETCH(QString, firstLine);
        auto *app = Application::instance();
        // The return type is spelled out because the lambda only throws and would otherwise be
        // deduced as void. No window is ever returned, so the error falls into the start-up
        // itself.
        const int code = app->runMainWindow([&]() -> QWidget * {
            if (outOfMemory)
                throw std::bad_alloc();
            throw Exception(QStringLiteral("Form resource TForm1 not found"));
        });
        QCOMPARE(code, 217);
        QCOMPARE(m_shown.size(), 1);
        // Takes the text before the first line break, leaving out the advice about OK and Abort.
        QCOMPARE(m_shown[0].text.section(u'\n', 0, 0), firstLine);
    }

    // Abort leaves at once with 0: nothing queued after the error runs.
    void abortEndsTheProcessWithZero()
    {
        // Abort ends the whole process, so it is tried in a separate program and not in the test's
        // own.
        QProcess probe;
        probe.start(QStringLiteral(ABORT_PROBE), {});
        QVERIFY(probe.waitForFinished(20000));
        // The exit code means something only after a normal exit, so this is checked first.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const QByteArray out = probe.readAllStandardOutput();
        // Empty output would lack "after" as well, so "cleanup" must be there for the next check
        // to prove anything.
        QVERIFY2(out.contains("cleanup"), out.constData());
        QVERIFY2(!out.contains("after"), out.constData());
    }

private:
    QList<Shown> m_shown;
};

WENDORA_TEST_MAIN(TestErrorReport)

#include "tst_errorreport.moc"
