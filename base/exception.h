// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <exception>

// The one error type the program's handlers raise; the text is shown to the
// user by the default error report.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
