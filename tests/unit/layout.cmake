# The floors of the tree: no folder includes from or links to a folder above it (layout/check_floors.cmake
# holds the floors). The link edges are written once every folder has been read; the includes are read
# from the sources when the test runs.
set(layout_links ${CMAKE_BINARY_DIR}/layout_links.txt)

# Writes "target|dir|dependency|dir" for every link of a target of this project to another, each dir the
# source folder that defines the target.
function(layout_write_links)
    set(dirs ${PROJECT_SOURCE_DIR})
    set(lines "")
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${subdirs})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target ${targets})
            get_target_property(links ${target} LINK_LIBRARIES)
            get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
            file(RELATIVE_PATH from ${PROJECT_SOURCE_DIR} ${dir})
            foreach(link ${links} ${interface_links})
                string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
                if(NOT TARGET "${link}")
                    continue()
                endif()
                get_target_property(aliased ${link} ALIASED_TARGET)
                if(aliased)
                    set(link ${aliased})
                endif()
                get_target_property(imported ${link} IMPORTED)
                if(NOT imported)
                    get_target_property(link_dir ${link} SOURCE_DIR)
                    file(RELATIVE_PATH to ${PROJECT_SOURCE_DIR} ${link_dir})
                    list(APPEND lines "${target}|${from}|${link}|${to}")
                endif()
            endforeach()
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES lines)
    list(JOIN lines "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/layout_links.txt "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL layout_write_links)

add_test(NAME layout.floors
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DLINKS=${layout_links}
        -P ${CMAKE_CURRENT_LIST_DIR}/layout/check_floors.cmake)
set_tests_properties(layout.floors PROPERTIES LABELS unit)

# The coroutine rule of base/runtime.hpp, by the shape of the code: no member moved straight into a
# co_await call.
add_test(NAME layout.coroutine_moves
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -P ${CMAKE_CURRENT_LIST_DIR}/layout/check_coroutine_moves.cmake)
set_tests_properties(layout.coroutine_moves PROPERTIES LABELS unit)
