# Builds the browser client (cmake -P): installs its npm packages when the
# lock file changed since the last install, then, given OUT_DIR, runs the
# client's own build into it. Every build tree and the test command share
# web/node_modules, so both steps run under one lock: an install never pulls
# the packages from under a build.
#
# cmake -DNPM=<npm> -DWEB_DIR=<web> [-DOUT_DIR=<dir> -DSTAMP=<file>] [-DWHAT=<whose packages>] -P build_client.cmake
#
# The real-agent tests install their agent programs the same way (WEB_DIR
# names their folder, WHAT says whose packages they are).

foreach(required NPM WEB_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "build_client.cmake needs -D${required}=...")
  endif()
endforeach()

file(LOCK "${WEB_DIR}/.npm.lock" GUARD PROCESS TIMEOUT 3600)

set(installed "${WEB_DIR}/node_modules/.tidewharf-lock")
set(lock_file "${WEB_DIR}/package-lock.json")
set(install_needed TRUE)
if(EXISTS "${installed}")
  file(SHA256 "${installed}" installed_hash)
  file(SHA256 "${lock_file}" wanted_hash)
  if(installed_hash STREQUAL wanted_hash)
    set(install_needed FALSE)
  endif()
endif()
if(NOT DEFINED WHAT)
  set(WHAT "the browser client")
endif()
if(install_needed)
  message(STATUS "Installing the packages of ${WHAT} (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}: ${WHAT} cannot be built.")
  endif()
  file(COPY_FILE "${lock_file}" "${installed}")
endif()

if(NOT DEFINED OUT_DIR)
  return()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TIDEWHARF_CLIENT_OUT_DIR=${OUT_DIR}"
                        "${NPM}" run --silent build
                WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "The browser client's build (npm run build in ${WEB_DIR}) failed.")
endif()
file(TOUCH "${STAMP}")
