// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

// What the program must make of a .jpg file's content, worked out with plain
// libjpeg, for the fuzz target and its replay test.
namespace FuzzOracle {

// Runs Picture::fromJpegBytes on the bytes with the budget `available` and
// checks the outcome: the pixels libjpeg decodes, byte for byte, where
// libjpeg decodes the file and its frame is one the program accepts; the
// right message elsewhere. Empty when all is right, else what is wrong.
QString check(const std::uint8_t *data, std::size_t size, std::uint64_t available);

// The budget the fuzz target and the replay give the program: small enough
// that the fuzzer's own memory cap never fires first.
std::uint64_t fuzzBudget();

struct Seed
{
    QByteArray name;
    QByteArray bytes;
    bool loads; // else "JPEG error"
};

// Small files of each kind the decoder meets, to be mutated.
QList<Seed> kinds();
// The fuzzer's first inputs: those kinds, and the table of layouts that
// every test of what the decoder draws runs over.
QList<Seed> seeds();

} // namespace FuzzOracle
