# SPDX-License-Identifier: MIT
# unsafe_search_path_entries(FILE RESULT) sets RESULT to the entries of the
# ELF file's RPATH and RUNPATH that the loader would resolve against the
# current directory (empty, ".", or any other relative path), each in quotes;
# empty when there are none. Absolute and $ORIGIN-based entries are safe.
function(unsafe_search_path_entries file result)
    execute_process(COMMAND readelf --dynamic --wide "${file}"
        OUTPUT_VARIABLE dynamic ERROR_VARIABLE err RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "readelf ${file}: ${err}")
    endif()
    set(bad "")
    string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*\\[[^\n]*\\]" tags "${dynamic}")
    foreach(tag IN LISTS tags)
        string(REGEX REPLACE "^[^[]*\\[(.*)\\]$" "\\1" rest "${tag}")
        # By hand: a CMake list would drop the empty entries this looks for.
        string(APPEND rest ":")
        string(FIND "${rest}" ":" at)
        while(at GREATER -1)
            string(SUBSTRING "${rest}" 0 ${at} entry)
            math(EXPR next "${at} + 1")
            string(SUBSTRING "${rest}" ${next} -1 rest)
            if(NOT entry MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
                string(APPEND bad "\"${entry}\" ")
            endif()
            string(FIND "${rest}" ":" at)
        endwhile()
    endforeach()
    set(${result} "${bad}" PARENT_SCOPE)
endfunction()
