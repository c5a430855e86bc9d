# The deliverables' code generation, in one place. Every flag they are built with is the kit's
# own: flags from outside (CFLAGS, CXXFLAGS and LDFLAGS from the environment, CMAKE_<LANG>_FLAGS,
# the linker flag variables, and the build type's CMAKE_<LANG>_FLAGS_<CONFIG>, custom types
# included) never reach them, nor do the settings that would add flags of their own (language
# standard and extensions, visibility, position independence, link-time optimisation), so every
# build delivers the same bytes. The tests keep all of them.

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
# Target properties that outside settings (CMAKE_<PROPERTY>) would give a deliverable.
set(kit_outside_properties C_STANDARD CXX_STANDARD C_STANDARD_REQUIRED CXX_STANDARD_REQUIRED C_EXTENSIONS
    CXX_EXTENSIONS C_VISIBILITY_PRESET CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN POSITION_INDEPENDENT_CODE
    INTERPROCEDURAL_OPTIMIZATION)

# Says in one line which outside flags the deliverables leave alone.
function(kit_report_outside_flags)
    set(ignored)
    foreach(var IN LISTS kit_outside_flags)
        string(STRIP "${${var}}" value)
        if(NOT value STREQUAL "")
            list(APPEND ignored "${var}='${value}'")
        endif()
    endforeach()
    foreach(property IN LISTS kit_outside_properties)
        if(DEFINED CMAKE_${property})
            list(APPEND ignored "CMAKE_${property}='${CMAKE_${property}}'")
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
endmacro()

# Unsets on a deliverable's target what outside settings gave it, leaving the kit's flags alone.
function(kit_own_properties name)
    foreach(property IN LISTS kit_outside_properties)
        set_property(TARGET ${name} PROPERTY ${property})
    endforeach()
endfunction()

add_library(kit_flags INTERFACE)
target_compile_features(kit_flags INTERFACE cxx_std_20)
target_compile_options(kit_flags INTERFACE
    -Og -march=x86-64 -mtune=generic -fstack-protector-strong -fPIE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti> -Wall -Wextra
    # Programs compile from copies of their sources at the top of the build directory, and the
    # debug records name them relative to it: gdb started beside a program finds its source,
    # here and in the handout, and no path of the machine's ends up in a deliverable.
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
# The compiler records the directory it runs in with symbolic links resolved.
file(REAL_PATH "${PROJECT_BINARY_DIR}" kit_real_binary_dir)
if(NOT kit_real_binary_dir STREQUAL PROJECT_BINARY_DIR)
    target_compile_options(kit_flags INTERFACE "-ffile-prefix-map=${kit_real_binary_dir}=.")
endif()
target_link_libraries(kit_flags INTERFACE kit_sanitizers)

# Every source but the quote list module carries full debug information.
add_library(kit_debug INTERFACE)
target_compile_options(kit_debug INTERFACE -g)

# Programs link through the C driver: C++ is used as a language only, so no part of its runtime is needed.
function(kit_link name link_mode)
    kit_own_properties(${name})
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

# One variant of the quote list module. Its source is the canonical table when KIT_VARIANT is
# empty, else the table that kit_variant reorders from the secret and the student id (empty for
# the term's own quiz), written in <dir> with its key ("position,slot" of the expected quotation)
# and layout (position, slot and source slot of every node). The module is compiled without debug
# records and delivered as <file>. Targets: <name> (the object), <name>.key (the only writer of
# the generated files, so that a parallel build never writes them twice) and <name>.file.
# Sets <name>_key and <name>_layout in the caller's scope.
function(kit_module name dir id file)
    cmake_parse_arguments(PARSE_ARGV 4 arg "EXCLUDE_FROM_ALL" "" "")
    set(out "${PROJECT_BINARY_DIR}/${dir}")
    set(module "${PROJECT_SOURCE_DIR}/src/lintobel.cpp")
    set(quiz "${PROJECT_SOURCE_DIR}/src/lintaver.cpp")
    if(kit_has_variant)
        set(source "${out}/lintobel.cpp")
        add_custom_command(
            OUTPUT "${source}" "${out}/key" "${out}/layout"
            COMMAND kit_variant "${module}" "${quiz}" "${kit_secret_file}" "${id}" "${source}" "${out}/key" "${out}/layout"
            DEPENDS kit_variant "${module}" "${quiz}" "${kit_secret_file}"
            COMMENT "Writing the quote list variant in ${dir}"
            VERBATIM)
    else()
        set(source "${module}")
        add_custom_command(
            OUTPUT "${out}/key" "${out}/layout"
            COMMAND kit_variant --canonical "${module}" "${quiz}" "${out}/key" "${out}/layout"
            DEPENDS kit_variant "${module}" "${quiz}"
            COMMENT "Reading the canonical quote list's key"
            VERBATIM)
    endif()
    set(all ALL)
    if(arg_EXCLUDE_FROM_ALL)
        set(all)
    endif()
    add_custom_target(${name}.key ${all} DEPENDS "${out}/key" "${out}/layout" "${source}")

    add_library(${name} OBJECT ${ARGN} "${source}")
    kit_own_properties(${name})
    target_compile_options(${name} PRIVATE -g0)
    target_link_libraries(${name} PRIVATE kit_flags)
    add_dependencies(${name} ${name}.key)

    add_custom_command(
        OUTPUT "${file}"
        COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_OBJECTS:${name}>" "${file}"
        DEPENDS ${name} "$<TARGET_OBJECTS:${name}>"
        COMMENT "Delivering the quote list module as ${file}"
        VERBATIM)
    add_custom_target(${name}.file ${all} DEPENDS "${file}")

    set(${name}_key "${out}/key" PARENT_SCOPE)
    set(${name}_layout "${out}/layout" PARENT_SCOPE)
endfunction()
