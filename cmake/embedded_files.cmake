# The browser client's built files, compiled into the program. The client is
# built from web/ as part of the build (npm ci when its lock file changed,
# then npm run build), so a plain `cmake --build` gives a server with its
# client. The placeholder page stands in only when asked for with
# -DTIDEWHARF_CLIENT_PLACEHOLDER=ON (a server-only build without Node.js).

option(TIDEWHARF_CLIENT_PLACEHOLDER "Embed a placeholder page instead of building the browser client" OFF)

add_executable(make_embedded_files ${CMAKE_SOURCE_DIR}/tools/make_embedded_files.cpp)
target_include_directories(make_embedded_files PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(make_embedded_files PRIVATE OpenSSL::Crypto)
target_compile_options(make_embedded_files PRIVATE -fno-sanitize=all)
target_link_options(make_embedded_files PRIVATE -fno-sanitize=all)

set(TIDEWHARF_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
if(TIDEWHARF_CLIENT_PLACEHOLDER)
  set(TIDEWHARF_CLIENT_DIR ${CMAKE_SOURCE_DIR}/web-placeholder)
  file(GLOB_RECURSE TIDEWHARF_CLIENT_DEPENDS CONFIGURE_DEPENDS ${TIDEWHARF_CLIENT_DIR}/*)
  # No client build, so no list of its bundled packages.
  set(TIDEWHARF_CLIENT_LICENSES "-")
else()
  if(NOT EXISTS ${TIDEWHARF_WEB_DIR}/package.json)
    message(FATAL_ERROR "The browser client's sources (web/package.json) are missing. "
                        "Configure with -DTIDEWHARF_CLIENT_PLACEHOLDER=ON to build the server with a placeholder page.")
  endif()
  # The Node.js that the scripts install into .tools/node when the system's
  # is too old comes first.
  find_program(TIDEWHARF_NPM npm)
  find_program(TIDEWHARF_NODE node HINTS ${CMAKE_SOURCE_DIR}/.tools/node/bin NO_DEFAULT_PATH)
  find_program(TIDEWHARF_NODE node)
  if(NOT TIDEWHARF_NPM OR NOT TIDEWHARF_NODE)
    message(FATAL_ERROR "Building the browser client needs Node.js (20.19 or later) and npm on PATH; "
                        "scripts/test.sh and scripts/run.sh install them. Configure with "
                        "-DTIDEWHARF_CLIENT_PLACEHOLDER=ON to build the server with a placeholder page instead.")
  endif()

  get_filename_component(TIDEWHARF_NODE_DIR ${TIDEWHARF_NODE} DIRECTORY)

  # Each build tree builds the client into its own directory, so trees never
  # overwrite each other's files.
  set(TIDEWHARF_CLIENT_BUILD ${CMAKE_BINARY_DIR}/client)
  set(TIDEWHARF_CLIENT_DIR ${TIDEWHARF_CLIENT_BUILD}/dist)
  set(TIDEWHARF_CLIENT_LICENSES ${TIDEWHARF_CLIENT_BUILD}/licenses/npm-packages.txt)
  set(TIDEWHARF_CLIENT_STAMP ${TIDEWHARF_CLIENT_BUILD}/built.stamp)
  file(GLOB_RECURSE client_sources CONFIGURE_DEPENDS
    ${TIDEWHARF_WEB_DIR}/src/* ${TIDEWHARF_WEB_DIR}/scripts/*)
  add_custom_command(
    OUTPUT ${TIDEWHARF_CLIENT_STAMP}
    BYPRODUCTS ${TIDEWHARF_CLIENT_LICENSES}
    COMMAND ${CMAKE_COMMAND} -E env --modify PATH=path_list_prepend:${TIDEWHARF_NODE_DIR}
            ${CMAKE_COMMAND} -DNPM=${TIDEWHARF_NPM} -DWEB_DIR=${TIDEWHARF_WEB_DIR} -DOUT_DIR=${TIDEWHARF_CLIENT_DIR}
            -DSTAMP=${TIDEWHARF_CLIENT_STAMP} -P ${CMAKE_SOURCE_DIR}/cmake/build_client.cmake
    DEPENDS ${client_sources}
            ${TIDEWHARF_WEB_DIR}/index.html ${TIDEWHARF_WEB_DIR}/package.json ${TIDEWHARF_WEB_DIR}/package-lock.json
            ${TIDEWHARF_WEB_DIR}/vite.config.ts ${TIDEWHARF_WEB_DIR}/tsconfig.json
            ${CMAKE_SOURCE_DIR}/src/session/session_document.schema.json
            ${CMAKE_SOURCE_DIR}/cmake/build_client.cmake
    COMMENT "Building the browser client"
    USES_TERMINAL
    VERBATIM)
  set(TIDEWHARF_CLIENT_DEPENDS ${TIDEWHARF_CLIENT_STAMP})
endif()

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_files_table.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND make_embedded_files ${CMAKE_BINARY_DIR}/generated/embedded_files_table.cpp ${TIDEWHARF_CLIENT_DIR}
  DEPENDS make_embedded_files ${TIDEWHARF_CLIENT_DEPENDS}
  COMMENT "Embedding the browser client from ${TIDEWHARF_CLIENT_DIR}"
  VERBATIM)
list(APPEND TIDEWHARF_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/embedded_files_table.cpp)
