// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The process's current directory.
namespace CurrentDirectory {

// Its path; also one longer than PATH_MAX, where Qt's QDir::currentPath()
// gives up. Empty when it cannot be found (it was removed, for one).
QString path();

// Whether it was removed since the process entered it: the process is then
// still in the old directory, which holds nothing and gains nothing.
bool isRemoved();

} // namespace CurrentDirectory
