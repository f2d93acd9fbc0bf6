// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A headless Weston compositor with XWayland, as on a Wayland desktop, for
// tests of the real program there. Its clients and XWayland end with it.
class Weston
{
public:
    Weston();
    ~Weston();
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;

    bool isUp() const { return !m_xDisplay.isEmpty(); }
    // XWayland's X display, ":N".
    QString xDisplay() const { return m_xDisplay; }
    // What a client needs to find the compositor, as in a Wayland session.
    QProcessEnvironment clientEnvironment() const;
    // What the compositor shows, windows placed as it placed them; a null
    // image when that failed.
    QImage screenshot() const;

private:
    QTemporaryDir m_runtime;
    QProcess m_server;
    QString m_xDisplay;
};
