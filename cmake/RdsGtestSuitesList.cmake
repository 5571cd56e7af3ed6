# cmake -P script of rds_add_gtest_suites (RdsGtestSuites.cmake), run after a test program is
# linked: writes OUTPUT, the ctest file with one test per suite that EXECUTABLE lists.
# Takes EXECUTABLE, WORKING_DIRECTORY, PREFIX, OUTPUT, and PROPERTIES and RUN_SERIAL as
# '|'-separated lists.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" properties "${PROPERTIES}")
string(REPLACE "|" ";" serial "${RUN_SERIAL}")

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT 60
    RESULT_VARIABLE result
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
endif()

# A suite's line starts in the first column with its name and a '.', before any "  # TypeParam"
# note; its cases follow, indented. Other lines (gtest_main's greeting) are neither.
string(REGEX MATCHALL "\n[A-Za-z0-9_/]+\\." heads "\n${listing}")
set(suites)
foreach(head ${heads})
    string(REGEX REPLACE "^\n(.*)\\.$" "\\1" suite "${head}")
    list(APPEND suites ${suite})
endforeach()
if(NOT suites)
    message(FATAL_ERROR "${EXECUTABLE} lists no test suite")
endif()
foreach(suite ${serial})
    if(NOT suite IN_LIST suites)
        message(FATAL_ERROR "${EXECUTABLE} has no suite ${suite} to run alone")
    endif()
endforeach()

set(content "")
foreach(suite ${suites})
    string(REPLACE "/" "_" name "${PREFIX}${suite}")
    string(APPEND content "add_test([==[${name}]==] [==[${EXECUTABLE}]==] "
        "[==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES "
        "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
    foreach(item ${properties})
        string(APPEND content " [==[${item}]==]")
    endforeach()
    if(suite IN_LIST serial)
        string(APPEND content " RUN_SERIAL TRUE")
    endif()
    string(APPEND content ")\n")
endforeach()
file(WRITE "${OUTPUT}" "${content}")
