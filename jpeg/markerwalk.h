// SPDX-License-Identifier: MIT
// Our own walk over a JPEG file's markers: where its frame is, and what its scans hold of entropy-coded data.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Jpeg {

// Our own walk over the markers, told the bytes as they come. Like libjpeg,
// it skips stray bytes, fill bytes and stuffed zeros up to a marker, and
// steps over an application or comment segment too short to hold its own
// length. It finds the first frame header, so that nothing before it has to
// be held, and counts the entropy-coded bytes of the scans after it: their
// fill bytes, restart markers and everything between scans left out.
class MarkerWalk
{
public:
    // The frame's SOFn code once found; 0 when something else ends the walk
    // first; -1 while it goes on.
    int frame() const { return m_frame; }
    std::uint64_t entropyBytes() const { return m_entropy; }

    void add(const uchar *data, std::size_t size)
    {
        const uchar *const end = data + size;
        while (data < end && m_state != State::Stop) {
            switch (m_state) {
            case State::Start:
                m_state = *data++ == 0xFF ? State::Soi : State::Stop;
                break;
            case State::Soi:
                m_state = *data++ == 0xD8 ? State::Seek : State::Stop;
                break;
            case State::Seek:
            case State::Entropy: {
                const auto *ff = static_cast<const uchar *>(std::memchr(data, 0xFF, std::size_t(end - data)));
                const uchar *const next = ff ? ff + 1 : end;
                if (m_state == State::Entropy)
                    m_entropy += std::uint64_t(next - data) - (ff ? 1 : 0);
                if (ff)
                    m_state = m_state == State::Entropy ? State::EntropyMarker : State::Marker;
                data = next;
                break;
            }
            case State::EntropyMarker: {
                const int code = *data++;
                if (code == 0x00) {
                    ++m_entropy; // a stuffed FF
                    m_state = State::Entropy;
                } else if (code >= 0xD0 && code <= 0xD7) {
                    m_state = State::Entropy;
                } else if (code != 0xFF) {
                    marker(code);
                }
                break;
            }
            case State::Marker:
                marker(*data++);
                break;
            case State::LengthHigh:
                m_length = std::size_t(*data++) << 8;
                m_state = State::LengthLow;
                break;
            case State::LengthLow:
                m_length |= *data++;
                segment();
                break;
            case State::Skip: {
                const std::size_t take = std::min(m_length, std::size_t(end - data));
                data += take;
                m_length -= take;
                if (m_length == 0)
                    m_state = m_marker == 0xDA ? State::Entropy : State::Seek;
                break;
            }
            case State::Stop:
                break;
            }
        }
        if (m_state == State::Stop && m_frame < 0)
            m_frame = 0;
    }

private:
    enum class State { Start, Soi, Seek, Marker, LengthHigh, LengthLow, Skip, Entropy, EntropyMarker, Stop };

    void marker(int code)
    {
        m_marker = code;
        if (code == 0xFF)
            return; // a fill byte
        m_state = State::Seek;
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            return; // a stuffed zero, or a marker without a length
        // A second SOI, or the end; or a scan before any frame.
        if (code == 0xD8 || code == 0xD9 || (code == 0xDA && m_frame < 0))
            m_state = State::Stop;
        else
            m_state = State::LengthHigh;
    }

    void segment()
    {
        m_state = State::Seek;
        if (m_length < 2) {
            if (!((m_marker >= 0xE0 && m_marker <= 0xEF) || m_marker == 0xFE))
                m_state = State::Stop;
            return;
        }
        // 0xC4 and 0xCC are tables; every other 0xCn starts a frame (0xC8 is reserved).
        if (m_frame < 0 && m_marker >= 0xC0 && m_marker <= 0xCF && m_marker != 0xC4 && m_marker != 0xCC)
            m_frame = m_marker;
        m_length -= 2;
        if (m_length > 0)
            m_state = State::Skip;
        else if (m_marker == 0xDA)
            m_state = State::Entropy;
    }

    State m_state = State::Start;
    int m_frame = -1;
    int m_marker = 0;
    std::size_t m_length = 0;
    std::uint64_t m_entropy = 0;
};

} // namespace Jpeg
