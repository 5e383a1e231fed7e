# Runs "npm ci" in the page's folder unless its node_modules is already newer than the lock file
# (so a second build tree, or a rebuild, reuses the packages instead of installing them again).
#   cmake -DNPM=... -DWEB_DIR=... -DSTAMP=... -P npm-install.cmake
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  message(STATUS "npm ci in ${WEB_DIR}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PUPPETEER_SKIP_DOWNLOAD=1
                          ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${result})")
  endif()
endif()
file(TOUCH ${STAMP})
