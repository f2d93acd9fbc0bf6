// SPDX-License-Identifier: MIT
// libFuzzer target: the bytes are a .jpg file's content, taken through what
// Picture::load does once the file is read, and checked against plain libjpeg.

#include "fuzzoracle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const std::uint64_t available = FuzzOracle::fuzzBudget();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString fault = FuzzOracle::check(data, size, available);
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "fuzz_picture: %s\n", qPrintable(fault));
        std::abort();
    }
    return 0;
}
