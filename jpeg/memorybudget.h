// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// How much memory a picture may take, so that a huge one is refused with a
// message instead of getting the process killed.
namespace MemoryBudget {

// What a picture may draw on: the smallest of the system's available
// memory, the control group's remaining allowance and the address-space
// headroom left by an RLIMIT_AS, less a reserve the toolkit needs to go on
// (its threads' stacks, the folder chooser).
std::uint64_t available();

// What available() keeps back: stacks for the toolkit's threads (one a core
// and two of the folder chooser's) and room for the chooser and its window.
std::uint64_t toolkitReserve();

// A picture may take at most half of what is available: while it loads, the
// previous picture is still held and its scaled copy still drawn, and the
// rest of the system keeps room to breathe.
constexpr bool fits(std::uint64_t need, std::uint64_t available)
{
    return need <= available / 2;
}

} // namespace MemoryBudget
