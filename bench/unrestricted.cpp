// SPDX-License-Identifier: MIT
// In place of the restriction, for the benchmark's program without it.
#include "sandbox/sandbox.h"

void restrictProcess() {}
