// SPDX-License-Identifier: MIT
// Draws pictures for the shown box before the application object is made
// and again after it, for tst_picture: the first search's picture is planned
// and drawn on a worker while the toolkit starts. Prints the size of each
// picture whose drawn copy differs, then "done".
#include "jpegfixtures.h"
#include "jpeg/memorybudget.h"
#include "jpeg/picture.h"

#include <QGuiApplication>
#include <QSize>

#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    // Scales down from a little to a lot, enlarges, and a thin one.
    const std::vector<QSize> sizes{{801, 601},   {1023, 700},  {1601, 1201}, {2400, 1601}, {3001, 2000},
                                   {4000, 6000}, {6000, 4000}, {400, 300},   {900, 1},     {1, 900}};
    const Placement shown{QSize(800, 600), true, true};
    std::vector<QByteArray> files;
    std::vector<QImage> before;
    quint32 seed = 1;
    for (const QSize size : sizes) {
        files.push_back(JpegFixtures::encode(JpegFixtures::noise(size.width(), size.height(), seed++)));
        const QByteArray &file = files.back();
        before.push_back(Picture::drawJpegBytes(reinterpret_cast<const uchar *>(file.constData()),
                                                std::size_t(file.size()), MemoryBudget::available(), shown)
                             .drawn());
    }
    QGuiApplication app(argc, argv);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const QByteArray &file = files[i];
        const QImage after = Picture::drawJpegBytes(reinterpret_cast<const uchar *>(file.constData()),
                                                    std::size_t(file.size()), MemoryBudget::available(), shown)
                                 .drawn();
        if (after.isNull() || after != before[i])
            std::printf("%dx%d\n", sizes[i].width(), sizes[i].height());
    }
    std::printf("done\n");
    return 0;
}
