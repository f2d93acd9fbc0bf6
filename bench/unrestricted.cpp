// SPDX-License-Identifier: MIT
// In place of the restriction, for the benchmark's program without it.
#include "platform/sandbox.h"

void restrictProcess() {}
