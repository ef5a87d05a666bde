# Installs the page's packages through scripts/ui-deps (npm ci, only when the lock file changed),
# holding a lock so that two build folders never install at once, then touches STAMP.
#   cmake -DUI_DEPS=<scripts/ui-deps> -DUI=<ui folder> -DSTAMP=<stamp file> -P npm_ci.cmake
file(LOCK "${UI}/.npm-ci.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "npm ci: could not lock ${UI}/.npm-ci.lock: ${lock_result}")
endif()
execute_process(COMMAND bash "${UI_DEPS}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installing the page's packages failed (${result})")
endif()
file(TOUCH "${STAMP}")
