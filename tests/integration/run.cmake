# The local run (scripts/run) against its own stand-ins: the set-up it gives the tool keeps today's list
# right at every hour.
add_test(NAME run.LocalRun.NewOrderIsInTodaysList
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/local_run_day_test.sh ${PROJECT_SOURCE_DIR}
        $<TARGET_FILE:platform_sim> $<TARGET_FILE:vrk_invoke>)
set_tests_properties(run.LocalRun.NewOrderIsInTodaysList PROPERTIES LABELS integration TIMEOUT 120)
add_dependencies(tests_integration platform_sim vrk_invoke)
