# Runs `npm ci` in the page's folder when its lock file differs from the one the installed
# packages were made from, then touches STAMP. The check lets several build folders share one
# node_modules without reinstalling it each; the lock keeps two builds from installing at once.
#   cmake -DUI=<ui folder> -DNPM=<npm> -DSTAMP=<stamp file> -P npm_ci.cmake
file(SHA256 "${UI}/package-lock.json" lock_hash)
set(marker "${UI}/node_modules/.borvane-npm-ci")
file(LOCK "${UI}/.npm-ci.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "npm ci: could not lock ${UI}/.npm-ci.lock: ${lock_result}")
endif()
set(installed "")
if(EXISTS "${marker}")
  file(READ "${marker}" installed)
endif()
if(NOT installed STREQUAL lock_hash)
  message(STATUS "npm ci in ${UI}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${UI}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${result})")
  endif()
  file(WRITE "${marker}" "${lock_hash}")
endif()
file(TOUCH "${STAMP}")
