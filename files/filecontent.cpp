// SPDX-License-Identifier: MIT
// Telling one version of a file's content from another: its stamp, and XXH3-128 of its pieces on two threads.
#include "files/filecontent.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Hashes content in 4 MiB pieces, one XXH3-128 value for each, along two paths whose digests can
// be compared. ContentHash takes bytes in order as they are handed over, while digestOf() reads an
// open file with the pieces shared between two threads. Both must cut at the same offsets and give
// empty content one hash, or equal content would compare as different.
constexpr std::int64_t piece = std::int64_t(4) << 20;

// XXH3-128 of bytes handed over in parts.
class Xxh3
{
public:
    Xxh3()
    {
        if (!m_state || XXH3_128bits_reset(m_state.get()) != XXH_OK)
            throw std::bad_alloc();
    }
    void reset() { XXH3_128bits_reset(m_state.get()); }
    void add(const void *data, std::size_t size) { XXH3_128bits_update(m_state.get(), data, size); }
    std::array<std::uint64_t, 2> result() const
    {
        const XXH128_hash_t hash = XXH3_128bits_digest(m_state.get());
        return {hash.low64, hash.high64};
    }

private:
    struct Free
    {
        void operator()(XXH3_state_t *state) const { XXH3_freeState(state); }
    };
    std::unique_ptr<XXH3_state_t, Free> m_state{XXH3_createState()};
};

} // namespace

struct ContentHash::State
{
    Xxh3 hash;
};

ContentHash::ContentHash() : m_state(std::make_unique<State>()) {}

ContentHash::~ContentHash() = default;

void ContentHash::add(const uchar *data, std::size_t size)
{
    while (size > 0) {
        // Never crosses a piece's end: with 3 MiB filled, 2 MiB more are split into 1 MiB that
        // completes the piece and 1 MiB for the next.
        const std::size_t take = std::min(size, std::size_t(piece - m_filled));
        m_state->hash.add(data, take);
        m_filled += std::int64_t(take);
        data += take;
        size -= take;
        if (m_filled == piece) {
            m_digest.push_back(m_state->hash.result());
            m_state->hash.reset();
            m_filled = 0;
        }
    }
}

Digest ContentHash::result()
{
    // Content ending exactly on a piece's end has no remainder to add. The digest is moved out
    // below, so this is the last call on the object.
    if (m_filled > 0 || m_digest.empty())
        m_digest.push_back(m_state->hash.result());
    return std::move(m_digest);
}

std::optional<Digest> digestOf(int fd, std::int64_t size)
{
    // Rounds up: 9 MiB make 3 pieces, and an empty file still makes one.
    const std::size_t count = std::size_t(std::max<std::int64_t>(1, (size + piece - 1) / piece));
    Digest digest(count);
    std::atomic<bool> failed = false;
    // The threads write different elements of a digest sized beforehand, so no lock is needed.
    const auto hashPieces = [&](std::size_t first, std::size_t step) {
        try {
            std::vector<char> chunk(256 * 1024);
            Xxh3 hash;
            for (std::size_t i = first; i < count && !failed; i += step) {
                hash.reset();
                std::int64_t at = std::int64_t(i) * piece;
                const std::int64_t end = std::min(size, at + piece);
                while (at < end) {
                    // pread() takes its own offset, so both threads can share the descriptor.
                    const ssize_t got = ::pread(fd, chunk.data(), std::size_t(std::min<std::int64_t>(std::int64_t(chunk.size()), end - at)), at);
                    if (got < 0 && errno == EINTR)
                        continue;
                    // Zero here means the file ended before size, which fails as an error does.
                    if (got <= 0) {
                        failed = true;
                        return;
                    }
                    hash.add(chunk.data(), std::size_t(got));
                    at += got;
                }
                digest[i] = hash.result();
            }
        } catch (const std::exception &) {
            failed = true;
        }
    };
    std::thread helper;
    if (count > 1) {
        try {
            helper = std::thread(hashPieces, 1, 2);
        } catch (const std::system_error &) {
        }
    }
    // With a helper this thread takes pieces 0, 2, 4 and the helper 1, 3, 5; without one it takes
    // them all.
    hashPieces(0, helper.joinable() ? 2 : 1);
    if (helper.joinable())
        helper.join();
    char more;
    // Only a read of 0 bytes at size shows that the file ends there.
    if (failed || ::pread(fd, &more, 1, size) != 0)
        return std::nullopt;
    return digest;
}

bool sameContent(int fd, const FileStamp &stamp, const Digest &digest)
{
    if (!stamp.valid() || FileStamp::of(fd) != stamp)
        return false;
    try {
        // A digest that could not be taken is an empty optional, which equals no digest, so a
        // failed read counts as changed content.
        return digestOf(fd, stamp.size) == digest;
    } catch (const std::exception &) {
        return false;
    }
}
