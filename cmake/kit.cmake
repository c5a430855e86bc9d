# The deliverables' code generation, in one place. Every flag they are built with is the kit's
# own: flags from outside (CFLAGS, CXXFLAGS and LDFLAGS from the environment, CMAKE_<LANG>_FLAGS,
# the linker flag variables, and the build type's CMAKE_<LANG>_FLAGS_<CONFIG>, custom types
# included) never reach them, so every build delivers the same bytes. The tests keep those flags.

string(TOUPPER "${CMAKE_BUILD_TYPE}" kit_config)
set(kit_outside_flags)
foreach(lang C CXX)
    list(APPEND kit_outside_flags CMAKE_${lang}_FLAGS)
endforeach()
foreach(kind EXE SHARED MODULE STATIC)
    list(APPEND kit_outside_flags CMAKE_${kind}_LINKER_FLAGS)
endforeach()
if(kit_config)
    list(TRANSFORM kit_outside_flags APPEND "_${kit_config}" OUTPUT_VARIABLE kit_config_flags)
    list(APPEND kit_outside_flags ${kit_config_flags})
endif()

# Says in one line which outside flags the deliverables leave alone.
function(kit_report_outside_flags)
    set(ignored)
    foreach(var IN LISTS kit_outside_flags)
        string(STRIP "${${var}}" value)
        if(value)
            list(APPEND ignored "${var}='${value}'")
        endif()
    endforeach()
    if(ignored)
        list(JOIN ignored " " ignored)
        message(STATUS "The deliverables keep their own flags and ignore ${ignored} (the tests use them)")
    endif()
endfunction()

# Called at the top of a directory that builds deliverables or their like: empties the outside
# flags in that directory's scope, which is where CMake reads them for its targets.
macro(kit_ignore_outside_flags)
    foreach(var IN LISTS kit_outside_flags)
        set(${var} "")
    endforeach()
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF)
endmacro()

add_library(kit_flags INTERFACE)
target_compile_features(kit_flags INTERFACE cxx_std_20)
target_compile_options(kit_flags INTERFACE
    -Og -march=x86-64 -mtune=generic -fstack-protector-strong -fPIE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti> -Wall -Wextra
    # Programs compile from copies of their sources at the top of the build directory, and the
    # debug records name them relative to it: gdb started beside a program finds its source,
    # here and in the handout, and no path of the machine's ends up in a deliverable.
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
target_link_libraries(kit_flags INTERFACE kit_sanitizers)

# Every source but the quote list module carries full debug information.
add_library(kit_debug INTERFACE)
target_compile_options(kit_debug INTERFACE -g)

# Programs link through the C driver: C++ is used as a language only, so no part of its runtime is needed.
function(kit_link name link_mode)
    target_link_libraries(${name} PRIVATE kit_flags kit_debug)
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C)
    # CMake still names libstdc++ and libm for C++ objects; unused, they must not become NEEDED.
    target_link_options(${name} PRIVATE -Wl,--as-needed)
    # The sanitizer runtimes exist only as shared libraries, so a sanitized build links every program dynamically.
    if(link_mode STREQUAL "static" AND NOT KIT_SANITIZE)
        target_link_options(${name} PRIVATE -static-pie)
    else()
        target_link_options(${name} PRIVATE -pie)
    endif()
endfunction()

# A copy of a program's source at the top of the build directory, which its debug records name.
function(kit_program_source program)
    add_custom_command(
        OUTPUT "${PROJECT_BINARY_DIR}/${program}.cpp"
        COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/src/${program}.cpp" "${PROJECT_BINARY_DIR}/${program}.cpp"
        DEPENDS "${PROJECT_SOURCE_DIR}/src/${program}.cpp"
        VERBATIM)
endfunction()

# The quote list module's source for one variant: the canonical table when KIT_VARIANT is empty,
# else the table reordered by kit_variant from the secret and the student id (empty for the
# term's own build). Sets <prefix>_source, <prefix>_key (one "position,slot" line) and
# <prefix>_layout (position, slot and canonical slot of every node) in the caller's scope.
function(kit_module_source prefix dir id)
    set(out "${PROJECT_BINARY_DIR}/${dir}")
    set(module "${PROJECT_SOURCE_DIR}/src/lintobel.cpp")
    set(quiz "${PROJECT_SOURCE_DIR}/src/lintaver.cpp")
    if(KIT_VARIANT)
        add_custom_command(
            OUTPUT "${out}/lintobel.cpp" "${out}/key" "${out}/layout"
            COMMAND kit_variant "${module}" "${quiz}" "${kit_secret_file}" "${id}" "${out}/lintobel.cpp" "${out}/key"
                    "${out}/layout"
            DEPENDS kit_variant "${module}" "${quiz}" "${kit_secret_file}"
            COMMENT "Writing the quote list variant in ${dir}"
            VERBATIM)
        set(${prefix}_source "${out}/lintobel.cpp" PARENT_SCOPE)
    else()
        add_custom_command(
            OUTPUT "${out}/key" "${out}/layout"
            COMMAND kit_variant --canonical "${module}" "${quiz}" "${out}/key" "${out}/layout"
            DEPENDS kit_variant "${module}" "${quiz}"
            COMMENT "Reading the canonical quote list's key"
            VERBATIM)
        set(${prefix}_source "${module}" PARENT_SCOPE)
    endif()
    set(${prefix}_key "${out}/key" PARENT_SCOPE)
    set(${prefix}_layout "${out}/layout" PARENT_SCOPE)
endfunction()

# A quote list module object compiled from the given source, without debug records.
function(kit_module_object target source)
    add_library(${target} OBJECT "${source}")
    target_compile_options(${target} PRIVATE -g0)
    target_link_libraries(${target} PRIVATE kit_flags)
endfunction()
