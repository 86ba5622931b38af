# Runs `npm ci` only when node_modules is missing or older than the lockfile.
set(lock ${FRONTEND}/package-lock.json)
set(installed ${FRONTEND}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${lock} IS_NEWER_THAN ${installed})
    execute_process(COMMAND ${NPM} ci WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "npm ci failed")
    endif()
endif()
