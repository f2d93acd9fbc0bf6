// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

// Runs the program's work and its yardstick, the one first in even runs and
// the other in odd ones, so that neither always meets the caches, the page
// pool or the other helpers' load the other left behind.
inline void inTurns(int run, const std::function<void()> &ours, const std::function<void()> &yardstick)
{
    if (run % 2 == 0) {
        ours();
        yardstick();
    } else {
        yardstick();
        ours();
    }
}
