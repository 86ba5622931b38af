# Checks the floors of the source tree: a folder may use itself and the folders listed for it, never a
# folder above. "Use" is an #include that resolves to a file of another folder, or a link to a target
# defined there. tests and bench sit on top and may use every folder, so they are not checked.
#
#   cmake -DSOURCE_DIR=<tree> -DLINKS=<file of "target|dir|dependency|dir" lines> -P check_floors.cmake
cmake_minimum_required(VERSION 3.25)

# From the bottom floor up; each line is one folder and what it may use besides itself.
set(lib_floor lib/base lib/net lib/db lib/html lib/page_parser lib/shell)
set(uses_lib/base "")
set(uses_lib/net lib/base)
set(uses_lib/db lib/base)
set(uses_lib/html lib/base)
# The page parser's client uses lib/base at most; its child program, which alone runs the HTML parser, links
# lib/html.
set(uses_lib/page_parser lib/base lib/html)
set(uses_lib/shell lib/base)
set(uses_openai ${lib_floor})
set(uses_config ${lib_floor})
set(uses_vrk_service ${lib_floor} openai)
set(uses_src ${lib_floor} vrk_service openai config)
set(uses_tools ${lib_floor} vrk_service openai config src)
set(checked ${lib_floor} openai config vrk_service src tools)
set(owners ${checked} tests bench)

# The folder of `owners` that holds a path of the tree, or "" for a path outside them.
function(owner_of path out)
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${path})
    set(found "")
    foreach(folder ${owners})
        if(rel STREQUAL folder OR rel MATCHES "^${folder}/")
            set(found ${folder})
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(failures "")
function(check_edge from to what)
    if(NOT to STREQUAL "" AND NOT to STREQUAL from AND NOT to IN_LIST uses_${from})
        set(failures "${failures}  ${from} uses ${to}: ${what}\n" PARENT_SCOPE)
    endif()
endfunction()

# Where an #include may be found: beside the including file when quoted, then every public header folder.
file(GLOB include_dirs LIST_DIRECTORIES true ${SOURCE_DIR}/lib/*/include ${SOURCE_DIR}/vrk_service/include
    ${SOURCE_DIR}/openai/include ${SOURCE_DIR}/config/include ${SOURCE_DIR}/src/include
    ${SOURCE_DIR}/tests/fixtures/*/include)

foreach(folder ${checked})
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.hpp
        ${SOURCE_DIR}/${folder}/*.h)
    foreach(source ${sources})
        file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        get_filename_component(here ${source} DIRECTORY)
        foreach(line ${lines})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"].*" "\\1;\\2" parts "${line}")
            list(GET parts 0 quote)
            list(GET parts 1 name)
            set(candidates ${include_dirs})
            if(quote STREQUAL "\"")
                list(PREPEND candidates ${here})
            endif()
            foreach(dir ${candidates})
                cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE resolved)
                if(EXISTS ${resolved} AND NOT IS_DIRECTORY ${resolved})
                    owner_of(${resolved} to)
                    file(RELATIVE_PATH rel ${SOURCE_DIR} ${source})
                    check_edge(${folder} "${to}" "${rel} includes ${name}")
                    break()
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

file(STRINGS ${LINKS} edges)
foreach(edge ${edges})
    string(REPLACE "|" ";" edge "${edge}")
    list(GET edge 0 target)
    list(GET edge 1 from_dir)
    list(GET edge 2 dependency)
    list(GET edge 3 to_dir)
    owner_of(${SOURCE_DIR}/${from_dir} from)
    owner_of(${SOURCE_DIR}/${to_dir} to)
    if(from IN_LIST checked)
        check_edge(${from} "${to}" "target ${target} links ${dependency}")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "edges that go up a floor:\n${failures}")
endif()
list(LENGTH edges link_count)
message(STATUS "no edge goes up a floor (${link_count} links)")
