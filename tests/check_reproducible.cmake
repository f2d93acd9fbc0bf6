# SPDX-License-Identifier: MIT
# Builds the Debian package twice, in two fresh build folders, and checks
# that the two are the same to the byte:
# cmake -DSOURCE=<source folder> -DWORK=<folder> -DBUILD_TYPE=<type> -P check_reproducible.cmake
# Time stamps come from the last commit (SOURCE_DATE_EPOCH), and both build
# folders are mapped to "." in what the compiler records. Only the program
# and the files that go with it are built, not the tests.
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time of the last commit in ${SOURCE}")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)

file(REMOVE_RECURSE ${WORK})
set(debs "")
# Names of different lengths, so that a path left in the package shows.
foreach(build first second-build)
    set(dir ${WORK}/${build})
    file(MAKE_DIRECTORY ${dir})
    foreach(step
            "${CMAKE_COMMAND};-S;${SOURCE};-B;${dir};-DCMAKE_BUILD_TYPE=${BUILD_TYPE};-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON;-DCMAKE_CXX_FLAGS=-ffile-prefix-map=${SOURCE}=. -ffile-prefix-map=${dir}=."
            "${CMAKE_COMMAND};--build;${dir};--target;wendora;wendora_docs;-j${cores}"
            "${CMAKE_CPACK_COMMAND};--config;${dir}/CPackConfig.cmake;-G;DEB;-B;${dir}/package")
        execute_process(COMMAND ${step} WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
        if(failed)
            list(GET step 1 what)
            message(FATAL_ERROR "${build}: ${what} failed:\n${said}")
        endif()
    endforeach()
    file(GLOB deb ${dir}/package/*.deb)
    list(APPEND debs ${deb})
endforeach()

list(GET debs 0 a)
list(GET debs 1 b)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
if(differ)
    # What differs: the package's members, then the files in them.
    foreach(deb a b)
        file(MAKE_DIRECTORY ${WORK}/${deb})
        execute_process(COMMAND dpkg-deb -R ${${deb}} ${WORK}/${deb}/tree)
    endforeach()
    execute_process(COMMAND diff -r ${WORK}/a/tree ${WORK}/b/tree OUTPUT_VARIABLE files ERROR_VARIABLE files)
    message(FATAL_ERROR "${a} and ${b} differ; the build folders stay for a look.\n${files}")
endif()
file(REMOVE_RECURSE ${WORK})
