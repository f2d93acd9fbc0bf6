// SPDX-License-Identifier: MIT
#pragma once

#include "files/directoryhandle.h"
#include "base/task.h"

#include <QString>

// The program's current directory: the folder it lists and searches. It is
// held as a handle of the program's own, not as the process's working
// directory, which the toolkit resolves paths against on the GUI thread (its
// file dialog looks at "."): a picture folder on a medium that stopped
// answering would then hold the window.
namespace CurrentDirectory {

// Takes the process's working directory as the current one; the window does
// so when it is made. `opened` is that directory where it is held open
// already (since the program started), so that what was read in it is
// found there again.
void adopt(Folder opened = {});
// Moves the process's working directory to "/", so that it holds no folder
// the user may leave; the program does so once its window is made.
void releaseProcess();

// Its path; also one longer than PATH_MAX. Empty when it cannot be found.
QString path();
// Its handle, for a worker to find names in.
Folder folder();

// Makes folder the current directory, opened on a worker: a folder that does
// not answer holds no one. Fails with the report's message. Only the newest
// change takes effect: one asked for earlier that ends later changes nothing.
Task<void> enter(QString folder);
// The same where the current directory was removed (it holds nothing and
// gains nothing any more); nothing otherwise.
Task<void> enterIfRemoved(QString folder);

} // namespace CurrentDirectory
