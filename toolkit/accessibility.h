// SPDX-License-Identifier: MIT
#pragma once

// Lets screen readers see the picture-buttons as buttons they can press,
// not as pictures. Call once, before the window is built.
void installAccessibility();
