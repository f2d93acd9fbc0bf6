// SPDX-License-Identifier: MIT
#pragma once

// Gives up, for good and for every thread, what the program never needs once
// its window is up: writing, truncating, making, removing or renaming files,
// running programs, new sockets and connections, tracing, signalling or
// taking handles on other processes. A refused call fails with an error;
// nothing is killed. What the kernel does not offer is left out without a
// word. Call once, on the GUI thread, after the window is shown, whatever it
// must reach connected, and before anything is read.
void restrictProcess();
