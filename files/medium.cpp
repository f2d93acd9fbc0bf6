// SPDX-License-Identifier: MIT
#include "files/medium.h"

#include <QDir>
#include <QFile>

#include <sys/sysmacros.h>

namespace {

// Mount points write space, tab, newline and backslash as octal escapes.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash: "/my\040disk" becomes "/my disk". What is
        // not octal stays as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                bytes.append(char(code));
                i += 3;
                continue;
            }
        }
        bytes.append(field[i]);
    }
    return bytes;
}

bool leadsTo(const QByteArray &mountPoint, const QByteArray &path)
{
    // The test below would refuse "/usr" for the root, as it wants a slash right after the mount
    // point.
    if (mountPoint == "/")
        return true;
    // "/mnt/a" leads to "/mnt/a/x" but not to "/mnt/ab".
    return path.startsWith(mountPoint) && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

} // namespace

Medium mediumOfPath(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return Workers::unknownMedium;
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(path));
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return Workers::unknownMedium;
    Medium found = Workers::unknownMedium;
    qsizetype longest = -1;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        // ID, parent ID, major:minor, root, mount point, ...
        const QList<QByteArray> fields = line.split(' ');
        // Also passes over the empty piece after the last newline.
        if (fields.size() < 5)
            continue;
        // Unescaped only after the split, or a space in the mount point would shift the fields.
        const QByteArray mountPoint = unescaped(fields[4]);
        const QList<QByteArray> device = fields[2].split(':');
        // For "/mnt/x", "/mnt" replaces "/", and a later "/" is passed over as shorter.
        if (device.size() != 2 || !leadsTo(mountPoint, wanted) || mountPoint.size() < longest)
            continue;
        bool majorOk = false, minorOk = false;
        const unsigned major = device[0].toUInt(&majorOk);
        const unsigned minor = device[1].toUInt(&minorOk);
        if (!majorOk || !minorOk)
            continue;
        // A later mount on the same point hides the earlier.
        longest = mountPoint.size();
        found = makedev(major, minor);
    }
    return found;
}
