# The browser client's built files, compiled into the program: web/dist once
# the client has been built, else the placeholder page, so that the server
# builds on its own.

add_executable(make_embedded_files ${CMAKE_SOURCE_DIR}/tools/make_embedded_files.cpp)
target_include_directories(make_embedded_files PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(make_embedded_files PRIVATE OpenSSL::Crypto)
target_compile_options(make_embedded_files PRIVATE -fno-sanitize=all)
target_link_options(make_embedded_files PRIVATE -fno-sanitize=all)

# Globbing both folders at every build notices a client build that appears
# (or disappears) after configuring.
file(GLOB_RECURSE TIDEWHARF_CLIENT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/dist/*)
if(TIDEWHARF_CLIENT_FILES)
  set(TIDEWHARF_CLIENT_DIR ${CMAKE_SOURCE_DIR}/web/dist)
else()
  set(TIDEWHARF_CLIENT_DIR ${CMAKE_SOURCE_DIR}/web-placeholder)
  file(GLOB_RECURSE TIDEWHARF_CLIENT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web-placeholder/*)
endif()

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_files_table.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND make_embedded_files ${CMAKE_BINARY_DIR}/generated/embedded_files_table.cpp ${TIDEWHARF_CLIENT_DIR}
  DEPENDS make_embedded_files ${TIDEWHARF_CLIENT_FILES}
  COMMENT "Embedding the browser client from ${TIDEWHARF_CLIENT_DIR}"
  VERBATIM)
list(APPEND TIDEWHARF_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/embedded_files_table.cpp)
