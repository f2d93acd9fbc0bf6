// SPDX-License-Identifier: MIT
#pragma once

// Prints how long the window takes to scan, list and show a folder of
// 100 000 entries, against a bare directory-reading loop. Needs a QApplication.
int runScanBenchmark();
