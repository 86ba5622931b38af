# Checks the coroutine rule of base/runtime.hpp by the shape of the code: no co_await expression moves a
# member (`std::move(x.y)`, `std::move(x->y)`) straight into its call. GCC 12 miscompiles that form when
# the object is a parameter of the coroutine; the member is moved into a named local first.
#
#   cmake -DSOURCE_DIR=<tree> -P check_coroutine_moves.cmake
cmake_minimum_required(VERSION 3.25)

set(folders lib openai config vrk_service src tools tests bench)
set(moved_member "std::move\\([ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*(\\.|->)")

set(failures "")
foreach(folder ${folders})
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.hpp
        ${SOURCE_DIR}/${folder}/*.h)
    foreach(source ${sources})
        file(READ ${source} text)
        string(FIND "${text}" "co_await" at)
        if(at EQUAL -1)
            continue()
        endif()
        # Line comments may describe the very form that is refused.
        string(REGEX REPLACE "//[^\n]*" "" text "${text}")
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${source})
        set(offset 0)
        while(TRUE)
            string(SUBSTRING "${text}" ${offset} -1 rest)
            string(FIND "${rest}" "co_await" at)
            if(at EQUAL -1)
                break()
            endif()
            math(EXPR start "${offset} + ${at}")
            string(SUBSTRING "${rest}" ${at} -1 rest)
            # The expression runs to the end of its statement.
            string(FIND "${rest}" ";" end)
            string(SUBSTRING "${rest}" 0 ${end} expression)
            if(expression MATCHES "${moved_member}")
                string(SUBSTRING "${text}" 0 ${start} before)
                string(REGEX MATCHALL "\n" breaks "${before}")
                list(LENGTH breaks line)
                math(EXPR line "${line} + 1")
                string(REGEX REPLACE "[ \t\r\n]+" " " shown "${expression}")
                string(APPEND failures "  ${rel}:${line}: ${shown}\n")
            endif()
            math(EXPR offset "${start} + 8")
        endwhile()
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "a co_await expression moves a member straight into its call; move it into a "
        "named local first:\n${failures}")
endif()
