# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.22)
# Debian's machine-readable copyright file (DEP-5) from the licence text:
# cmake -DLICENSE=<LICENSE> -DOUT=<file> -DNAME=<project> -DSPDX=<licence id>
#       -DCONTACT=<name <address>> -P debian_copyright.cmake
# The years and holder come from LICENSE's "Copyright (c) ..." line, the
# licence's terms from what follows it.
file(READ ${LICENSE} text)
if(NOT text MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "${LICENSE} has no 'Copyright (c) <years> <holder>' line")
endif()
set(holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" terms)
# Continuation lines start with a space, and an empty one is a lone period.
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${OUT} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${NAME}
Upstream-Contact: ${CONTACT}

Files: *
Copyright: ${holder}
License: ${SPDX}

License: ${SPDX}
 ${terms}
")
