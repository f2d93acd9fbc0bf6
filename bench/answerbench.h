// SPDX-License-Identifier: MIT
#pragma once

// Prints how long the window takes to repaint an exposed part and to answer
// a click while a load from a slow medium is pending, and what handing a
// load to a worker costs against loading on the calling thread. Needs a
// QApplication. Returns 0 unless something failed to run.
int runAnswerBenchmarks();
