# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.22)
# cmake -DIN=<file> -DOUT=<file.gz> -P gzip.cmake: gzip -9n, the form Debian
# wants, with neither name nor time in the header.
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND gzip -9n -c INPUT_FILE ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "gzip ${IN}: ${failed}")
endif()
