# rds_add_gtest_suites(<target> PREFIX <prefix> [PROPERTIES <name> <value>...]
#                      [RUN_SERIAL <suite>...])
#
# One ctest test per gtest suite of <target>, named <prefix><suite> ('/' of a parameterised
# suite as '_'), which runs that suite alone. The suites are the ones the program itself lists
# (--gtest_list_tests) each time it is linked, so a new suite runs without being named here. A
# suite per test, not a case per test: the cases of a suite share a test's process and run one
# after the other, so that as many processes run side by side as there are suites. PROPERTIES
# apply to every suite's test; each suite named in RUN_SERIAL runs alone, and one that the program
# does not have fails the build.
set(RDS_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/RdsGtestSuitesList.cmake)

function(rds_add_gtest_suites target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PREFIX" "PROPERTIES;RUN_SERIAL")
    set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)

    # Lists go to the script with '|' between items, which no suite name or property holds.
    string(REPLACE ";" "|" properties "${ARG_PROPERTIES}")
    string(REPLACE ";" "|" serial "${ARG_RUN_SERIAL}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND}
            -D "EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            -D "PREFIX=${ARG_PREFIX}"
            -D "PROPERTIES=${properties}"
            -D "RUN_SERIAL=${serial}"
            -D "OUTPUT=${suites_file}"
            -P ${RDS_GTEST_SUITES_SCRIPT}
        BYPRODUCTS ${suites_file}
        COMMENT "Listing the test suites of ${target}"
        VERBATIM)

    # Before the program is built, a test that fails says so.
    file(WRITE ${include_file}
        "if(EXISTS \"${suites_file}\")\n"
        "    include(\"${suites_file}\")\n"
        "else()\n"
        "    add_test(${ARG_PREFIX}NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
