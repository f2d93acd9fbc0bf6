// SPDX-License-Identifier: MIT
#include "awaited.h"
#include "bench/scanbench.h"

#include "bench/inturns.h"

#include "browser/unit1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <vector>

namespace {

constexpr int entries = 100000;
// Must agree with the naming rule in runScanBenchmark: i % 10 < 7 makes seven pictures of every
// ten files, so 100000 entries give 70000. Change one and the other has to follow.
constexpr int pictures = 70000;
constexpr int runs = 15;

// Sorts its own copy, so the caller's values keep their order. With 15 values the result is index
// 7, the true middle; an even count would give the upper of the two middle ones. The list must not
// be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What any program must pay at least: read the names and pick those ending
// in ".jpg" in any letter case, with a plain byte compare.
int bareLoop()
{
    int found = 0;
    DIR *dir = opendir(".");
    if (!dir)
        return 0;
    while (const dirent *entry = readdir(dir)) {
        const std::size_t length = std::strlen(entry->d_name);
        // The length check comes first, since a shorter name, such as the "." entry that readdir
        // also returns, would put the compare's start before the name.
        if (length >= 4 && strncasecmp(entry->d_name + length - 4, ".jpg", 4) == 0)
            ++found;
    }
    closedir(dir);
    return found;
}

} // namespace

// Fills a temporary folder, then times both contenders on it in the same process; the bare loop
// finds the folder as ".", so it has to stay the working directory throughout.
int runScanBenchmark()
{
    QTemporaryDir temp;
    const QString before = QDir::currentPath();
    if (!temp.isValid() || !QDir::setCurrent(temp.path()))
        return 1;
    for (int i = 0; i < entries; ++i) {
        const QByteArray name = i % 10 < 7 ? "Urlaub_" + QByteArray::number(i) + ".jpg" : "notiz_" + QByteArray::number(i) + ".txt";
        // Opening for writing is enough to create an empty file, and the temporary QFile closes it
        // at the end of the statement, so descriptors do not pile up.
        QFile(QFile::decodeName(name)).open(QIODevice::WriteOnly);
    }

    // Made only after the change of folder: the constructor adopts the working directory of that
    // moment as the one to search.
    TForm1 form;
    form.show();
    std::vector<double> bare, scan;
    int listed = 0;
    for (int run = 0; run < runs; ++run) {
        int found = 0;
        const auto loop = [&] {
            QElapsedTimer timer;
            timer.start();
            found = bareLoop();
            bare.push_back(double(timer.nsecsElapsed()) / 1e6);
        };
        const auto window = [&] {
            QElapsedTimer timer;
            timer.start();
            listed = awaited(form.ScanPictures(QStringLiteral("*.jpg")));
            form.ListBox1->setItemIndex(0);
            // The list's first layout and paint, as the user sees it.
            form.ListBox1->grab();
            scan.push_back(double(timer.nsecsElapsed()) / 1e6);
        };
        inTurns(run, window, loop);
        if (found != pictures || listed != pictures)
            std::printf("scan: expected %d pictures, found %d and listed %d\n", pictures, found, listed);
    }

    const double b = median(bare), s = median(scan);
    std::printf("\nScan of %d entries (%d pictures), medians of %d runs\n", entries, pictures, runs);
    std::printf("  %-46s %8.1f ms\n", "bare readdir loop, byte compare of \".jpg\"", b);
    std::printf("  %-46s %8.1f ms   ratio %.2f (goal <= 2.5)\n", "scan, list filled, laid out and painted", s, s / b);
    // Leave the folder before temp goes out of scope and deletes it.
    QDir::setCurrent(before);
    return listed == pictures ? 0 : 1;
}
