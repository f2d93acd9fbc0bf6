// SPDX-License-Identifier: MIT
// Writes the fuzzer's first inputs into the folder given.

#include "fuzzoracle.h"
#include "jpegfixtures.h"

#include <cstdio>

// Writes the seeds to an existing folder, going on after a failure so that one run names all that
// failed. Empty bytes mean the encoder failed; the exit code is then 1, and 2 for wrong usage.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    int failed = 0;
    for (const FuzzOracle::Seed &seed : FuzzOracle::seeds()) {
        if (seed.bytes.isEmpty() || !JpegFixtures::writeFile(QByteArray(argv[1]) + '/' + seed.name, seed.bytes)) {
            std::fprintf(stderr, "%s: cannot make %s\n", argv[0], seed.name.constData());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
