// SPDX-License-Identifier: MIT
#pragma once

#include "base/workers.h"

#include <QString>

// The file system an absolute path lies on, found without looking at the
// path itself: the newest mount whose mount point is the longest leading
// part of it, from /proc/self/mountinfo, which no medium answers. Links in
// the path are not followed (that would ask the medium), so a path through
// a link to another file system counts against the one the link lies on.
// Unknown for a relative path, or where the mounts cannot be read.
Medium mediumOfPath(const QString &path);
