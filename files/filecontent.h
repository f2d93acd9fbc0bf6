// SPDX-License-Identifier: MIT
// Telling one version of a file's content from another: its stamp, and a fast hash of its bytes.
#pragma once

#include "base/filestamp.h"

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// XXH3-128 of each 4 MiB piece of a file's content, so that the check at the
// step can hash the pieces on two threads. Not meant to resist an attacker:
// it tells versions of a file apart, at a small part of the cost of reading it.
using Digest = std::vector<std::array<std::uint64_t, 2>>;

// The digest of a content handed over in parts of any size.
class ContentHash
{
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash &) = delete;
    ContentHash &operator=(const ContentHash &) = delete;

    void add(const uchar *data, std::size_t size);
    Digest result();

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::int64_t m_filled = 0;
    Digest m_digest;
};

// The digest of what a file of `size` bytes holds now, read without moving
// its offset: every second piece on a helper thread. Nothing when it cannot
// be read or is longer.
std::optional<Digest> digestOf(int fd, std::int64_t size);

// Whether the open file holds exactly the content the stamp and the digest
// were taken of: the stamp first, as it tells a change quickly, then the content.
bool sameContent(int fd, const FileStamp &stamp, const Digest &digest);
