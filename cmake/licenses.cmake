# The licence notices that `--licenses` prints, generated at build time from
# the copyright files of the packages the program is built from, and from the
# browser client's list of bundled packages when the client is built.

add_executable(make_licenses ${CMAKE_SOURCE_DIR}/tools/make_licenses.cpp)
target_compile_options(make_licenses PRIVATE -fno-sanitize=all)
target_link_options(make_licenses PRIVATE -fno-sanitize=all)

set(TIDEWHARF_LICENSE_SOURCES
  "Boost=/usr/share/doc/libboost1.81-dev/copyright"
  "OpenSSL=/usr/share/doc/libssl3/copyright"
  "nlohmann/json=/usr/share/doc/nlohmann-json3-dev/copyright"
  "spdlog=/usr/share/doc/libspdlog1.10/copyright"
  "{fmt}=/usr/share/doc/libfmt9/copyright"
  "nghttp2=/usr/share/doc/libnghttp2-14/copyright"
  # libgit2, which the program loads for its diffs, with what it needs.
  "libgit2=/usr/share/doc/libgit2-1.5/copyright"
  "Mbed TLS=/usr/share/doc/libmbedcrypto7/copyright"
  "libssh2=/usr/share/doc/libssh2-1/copyright"
  "PCRE2=/usr/share/doc/libpcre2-8-0/copyright"
  "http-parser=/usr/share/doc/libhttp-parser2.9/copyright"
  "zlib=/usr/share/doc/zlib1g/copyright")
set(license_files)
foreach(entry IN LISTS TIDEWHARF_LICENSE_SOURCES)
  string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
  list(APPEND license_files "${path}")
endforeach()

# The client's list of bundled packages is written by its build
# (embedded_files.cmake), absent with the placeholder page.
set(client_dep)
if(DEFINED TIDEWHARF_CLIENT_STAMP)
  set(client_dep ${TIDEWHARF_CLIENT_STAMP})
endif()

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/licenses_text.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND make_licenses ${CMAKE_BINARY_DIR}/generated/licenses_text.cpp "${TIDEWHARF_CLIENT_LICENSES}" ${TIDEWHARF_LICENSE_SOURCES}
  DEPENDS make_licenses ${license_files} ${client_dep}
  COMMENT "Collecting licence notices"
  VERBATIM)
list(APPEND TIDEWHARF_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/licenses_text.cpp)
