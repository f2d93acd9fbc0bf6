// SPDX-License-Identifier: MIT
#pragma once

#include "platform/task.h"

#include <QString>

// The process's current directory.
namespace CurrentDirectory {

// Its path; also one longer than PATH_MAX, where Qt's QDir::currentPath()
// gives up. Empty when it cannot be found (it was removed, for one).
QString path();

// Whether it was removed since the process entered it: the process is then
// still in the old directory, which holds nothing and gains nothing.
bool isRemoved();

// Makes folder the current directory, on a worker: a folder that does not
// answer holds no one. Fails with the report's message. Only the newest
// change takes effect: one asked for earlier that ends later changes nothing.
Task<void> enter(QString folder);
// The same where the current directory was removed; nothing otherwise.
Task<void> enterIfRemoved(QString folder);

} // namespace CurrentDirectory
