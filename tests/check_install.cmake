# SPDX-License-Identifier: MIT
# Installs into a throw-away prefix and checks what landed where:
# cmake -DBUILD=<build folder> -DPREFIX=<prefix> -DAPP_ID=<id> -DICON_SIZES=<16,24,...> -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/searchpath.cmake)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cmake --install failed")
endif()

set(entry_file share/applications/${APP_ID}.desktop)
string(REPLACE "," ";" ICON_SIZES "${ICON_SIZES}")
set(metainfo_file share/metainfo/${APP_ID}.metainfo.xml)
set(expected bin/wendora ${entry_file} ${metainfo_file} share/icons/hicolor/scalable/apps/${APP_ID}.svg
    share/doc/wendora/copyright share/doc/wendora/changelog.gz share/man/man1/wendora.1.gz share/man/de/man1/wendora.1.gz)
foreach(size ${ICON_SIZES})
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# Each PNG icon has the size of its folder (width and height from its header).
foreach(size ${ICON_SIZES})
    file(READ ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png header OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING "${header}" 0 8 width)
    string(SUBSTRING "${header}" 8 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT width EQUAL size OR NOT height EQUAL size)
        message(FATAL_ERROR "the ${size}x${size} icon is ${width} x ${height}")
    endif()
endforeach()

unsafe_search_path_entries(${PREFIX}/bin/wendora bad)
if(bad)
    message(FATAL_ERROR "installed program's library search path: ${bad}")
endif()
execute_process(COMMAND desktop-file-validate ${PREFIX}/${entry_file}
    RESULT_VARIABLE invalid OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(invalid OR NOT said STREQUAL "")
    message(FATAL_ERROR "desktop entry: ${said}")
endif()
file(STRINGS ${PREFIX}/${entry_file} entry)
foreach(line "Name=Wendora" "Icon=${APP_ID}" "Exec=wendora" "Categories=Graphics;Viewer;")
    list(FIND entry "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "desktop entry lacks ${line}")
    endif()
endforeach()

# The metadata alone, then together with the entry it names as launchable:
# every remark, down to the pedantic ones, fails but those accepted here.
# - cid-contains-uppercase-letter: the id has capitals, like the desktop entry
#   and icon names that come from it and that desktops know it by.
# - url-homepage-missing (a warning from AppStream 1.0 on): the project has no
#   homepage to name.
# - unknown-tag developer: AppStream before 1.0 (Debian 12) does not know the
#   tag that names the developer, which 1.0 asks for.
execute_process(COMMAND appstreamcli --version OUTPUT_VARIABLE version)
string(REGEX MATCH "[0-9]+\\.[0-9.]+" version "${version}")
set(accepted cid-contains-uppercase-letter url-homepage-missing)
if(version VERSION_LESS 1.0)
    list(APPEND accepted "unknown-tag developer")
endif()
list(JOIN accepted "|" accepted)
foreach(check "validate;${PREFIX}/${metainfo_file}" "validate-tree;${PREFIX}")
    execute_process(COMMAND appstreamcli ${check} --pedantic --no-net OUTPUT_VARIABLE said ERROR_VARIABLE said)
    string(REGEX MATCHALL "(^|\n) *[EWIP]: [^\n]*" remarks "${said}")
    list(FILTER remarks EXCLUDE REGEX "^\n? *[EWIP]: [^ ]+ (${accepted})( |$)")
    list(JOIN check " " command)
    if(remarks OR NOT said MATCHES "Validation (was successful|failed)")
        message(FATAL_ERROR "appstreamcli ${command} --pedantic: ${said}")
    endif()
endforeach()
