// SPDX-License-Identifier: MIT
#include "files/dirsearch.h"

#include "files/currentdir.h"

#include <QChar>
#include <QString>
#include <QVarLengthArray>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Turns a mask into case-folded characters once, then tests raw directory entry names against it.
// All-ASCII names are compared byte by byte with a byte copy of the mask, others are decoded and
// folded to code points first, and both ways end in the same matching loop. The task variant takes
// the current folder before it leaves for a worker, runs the plain search there and returns the
// names together with the folder they resolve in.
constexpr char32_t anyRun = U'*';
constexpr char32_t anyOne = U'?';

char asciiFolded(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Greedy star with a return to the last star: each star only ever grows, so
// masks like "*a*a*a*b" cannot blow up the way recursion does.
template <typename Char, typename Fold>
bool matchFolded(const Char *mask, qsizetype maskSize, const Char *name, qsizetype nameSize,
                 Fold fold)
{
    qsizetype m = 0;
    qsizetype n = 0;
    qsizetype starMask = -1;
    qsizetype starName = 0;
    while (n < nameSize) {
        // The star test comes first: names may contain "*" themselves.
        if (m < maskSize && mask[m] == Char(anyRun)) {
            starMask = ++m;
            starName = n;
        } else if (m < maskSize && (mask[m] == Char(anyOne) || mask[m] == fold(name[n]))) {
            ++m;
            ++n;
        } else if (starMask >= 0) {
            // The last star takes one more character and matching resumes just after it: "*ab" on
            // "aab" fails at the second "a", returns with the star holding one "a", then matches.
            m = starMask;
            n = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which may stand for nothing, can be left: "a*" matches
    // "a".
    while (m < maskSize && mask[m] == Char(anyRun))
        ++m;
    return m == maskSize;
}

} // namespace

WildcardMask::WildcardMask(QStringView mask)
{
    if (mask.contains(u'/')) {
        m_never = true;
        return;
    }
    const QList<uint> ucs4 = mask.toUcs4();
    m_folded.reserve(ucs4.size());
    for (uint c : ucs4) {
        const char32_t folded = QChar::toCaseFolded(char32_t(c));
        // A run of stars matches what one does, so "a**b" is kept as "a*b".
        if (folded == anyRun && !m_folded.empty() && m_folded.back() == anyRun)
            continue;
        m_folded.push_back(folded);
        // Judged after folding: the Kelvin sign folds to "k" and leaves the mask ASCII.
        if (folded >= 0x80)
            m_asciiOnly = false;
    }
    if (m_asciiOnly) {
        m_ascii.reserve(qsizetype(m_folded.size()));
        for (char32_t c : m_folded)
            m_ascii.append(char(c));
    }
}

bool WildcardMask::matches(QByteArrayView name) const
{
    if (m_never)
        return false;
    // An ASCII name folds to ASCII, so bytes suffice unless the mask is not ASCII.
    if (m_asciiOnly && isAscii(name))
        return matchFolded(m_ascii.constData(), m_ascii.size(), name.data(), name.size(),
                           asciiFolded);
    return matchesUnicode(name);
}

bool WildcardMask::matchesUnicode(QByteArrayView name) const
{
    // QString::fromUtf8 turns each byte it cannot decode into U+FFFD.
    const QString decoded = QString::fromUtf8(name);
    QVarLengthArray<char32_t, 256> folded;
    const qsizetype size = decoded.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = decoded.at(i).unicode();
        // A surrogate pair becomes one code point, so that "?" takes it whole.
        if (QChar::isHighSurrogate(c) && i + 1 < size && decoded.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), decoded.at(++i).unicode());
        folded.append(QChar::toCaseFolded(c));
    }
    return matchFolded(m_folded.data(), qsizetype(m_folded.size()), folded.constData(),
                       folded.size(), [](char32_t c) { return c; });
}

QList<QByteArray> findEntries(QStringView mask, int directory)
{
    QList<QByteArray> found;
    if (mask.contains(u'/'))
        return found;
    const WildcardMask wildcard(mask);
    // Opening "." anew gives a readable descriptor with its own position, even where directory is
    // an O_PATH handle, which cannot be listed.
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        // fdopendir() owns the descriptor only when it succeeds.
        if (fd >= 0)
            ::close(fd);
        return found;
    }
    for (;;) {
        // readdir() returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry) {
            // Half a listing would pass for the whole folder.
            if (errno != 0)
                found.clear();
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const QByteArrayView view(name, qsizetype(std::strlen(name)));
        if (wildcard.matches(view))
            found.append(view.toByteArray());
    }
    closedir(dir);
    return found;
}

Task<Listing> listEntries(QString mask)
{
    const Folder current = CurrentDirectory::folder();
    auto work = [mask, folder = current](const std::atomic<bool> &) {
        Listing listing;
        // Without a folder the process's working directory is opened; should that fail, fd() still
        // yields AT_FDCWD.
        listing.folder = folder ? folder : currentFolder();
        listing.names = findEntries(mask, listing.folder->fd());
        return listing;
    };
    Listing listing = co_await onWorker(mediumOf(current), std::move(work));
    co_return listing;
}
