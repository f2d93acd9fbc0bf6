# SPDX-License-Identifier: MIT
# The licence, changelog and manual pages that go with the program, made at
# build time from LICENSE, CHANGELOG.md and man/, and the AppStream entry with
# its release. Needs PROJECT_VERSION, WENDORA_APP_ID, WENDORA_LICENSE and
# WENDORA_MAINTAINER.

# The newest release in CHANGELOG.md is the project's version: a version
# bumped without its entry, or the other way round, stops the build here.
set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} releases REGEX "^## ")
list(GET releases 0 newest)
if(NOT newest MATCHES "^## ([^ ]+) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
    message(FATAL_ERROR "CHANGELOG.md: '${newest}' is not '## <version> - <YYYY-MM-DD>'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "CHANGELOG.md's newest release is ${CMAKE_MATCH_1}, the project's version ${PROJECT_VERSION}")
endif()
set(WENDORA_RELEASE_DATE ${CMAKE_MATCH_2})

# The AppStream entry's developer: the maintainer's name, under the id's
# reverse domain.
string(REGEX REPLACE " *<.*" "" WENDORA_DEVELOPER "${WENDORA_MAINTAINER}")
string(REGEX REPLACE "\\.[^.]+$" "" WENDORA_DEVELOPER_ID "${WENDORA_APP_ID}")
configure_file(resources/${WENDORA_APP_ID}.metainfo.xml.in ${PROJECT_BINARY_DIR}/${WENDORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${WENDORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Compressed with gzip -9n: no name or time stamp in the header, so that the
# same sources give the same bytes.
set(docs ${PROJECT_BINARY_DIR}/doc)
add_custom_command(OUTPUT ${docs}/copyright
    COMMAND ${CMAKE_COMMAND} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=${docs}/copyright
        -DNAME=${PROJECT_NAME} -DSPDX=${WENDORA_LICENSE} -DCONTACT=${WENDORA_MAINTAINER}
        -P ${PROJECT_SOURCE_DIR}/cmake/debian_copyright.cmake
    DEPENDS LICENSE cmake/debian_copyright.cmake
    VERBATIM)
add_custom_command(OUTPUT ${docs}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${changelog} -DOUT=${docs}/changelog -DPACKAGE=wendora
        -DMAINTAINER=${WENDORA_MAINTAINER} -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
    COMMAND ${CMAKE_COMMAND} -DIN=${docs}/changelog -DOUT=${docs}/changelog.gz -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS CHANGELOG.md cmake/debian_changelog.cmake cmake/gzip.cmake
    VERBATIM)
set(doc_files ${docs}/copyright ${docs}/changelog.gz)
foreach(page wendora.1 de/wendora.1)
    add_custom_command(OUTPUT ${docs}/man/${page}.gz
        COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/man/${page} -DOUT=${docs}/man/${page}.gz
            -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
        DEPENDS man/${page} cmake/gzip.cmake
        VERBATIM)
    list(APPEND doc_files ${docs}/man/${page}.gz)
endforeach()
add_custom_target(wendora_docs ALL DEPENDS ${doc_files})

install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wendora)
install(FILES ${docs}/man/wendora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${docs}/man/de/wendora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1)
