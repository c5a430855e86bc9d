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
# Libraries and include directories that CMake adds to every link and compile of a language.
foreach(lang C CXX)
    list(APPEND kit_outside_flags CMAKE_${lang}_STANDARD_LIBRARIES CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES)
endforeach()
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

# A compiler named with arguments (CC="gcc -O2") passes them on every compile, where no
# directory can take them back: configure refuses it.
function(kit_refuse_compiler_arguments)
    foreach(lang C CXX)
        string(STRIP "${CMAKE_${lang}_COMPILER_ARG1}" arguments)
        if(NOT arguments STREQUAL "")
            message(FATAL_ERROR "The ${lang} compiler was named with the arguments '${arguments}', which would reach the "
                "deliverables' every compile. Name the compiler alone (for example CC=gcc CXX=g++, or "
                "-DCMAKE_${lang}_COMPILER=<path>) in a new build directory; the tests take flags from CFLAGS and CXXFLAGS.")
        endif()
    endforeach()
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
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=."
    # Makefiles compile in the target's own folder, which the records would name as ./src: the
    # last map given is tried first, so that folder is "." too, as under Ninja.
    "-ffile-prefix-map=$<TARGET_PROPERTY:BINARY_DIR>=.")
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

# Writes a file only when its content changes (file(GENERATE) leaves an unchanged one alone), so
# that what depends on it is rebuilt only then: the Makefiles that CMake writes do not rebuild a
# file because its command changed, as Ninja does.
function(kit_write_if_changed path content)
    file(GENERATE OUTPUT "${path}" CONTENT "${content}")
endfunction()

# One quote list module: src/lintobel.cpp compiled without debug records against a layout. The
# canonical layout is src/quote_layout.h; with a secret, kit_variant derives the layout of <id>
# (empty for the term's own quiz) into <dir>/quote_layout.h, beside its key <dir>/key. Targets:
# <layout_target>, the one writer of those files, so that a parallel build never writes them
# twice; <module>, the object; and <file_target>, which delivers it as <file>. With ALL, the
# default build makes them. Sets <module>_key in the caller's scope.
function(kit_module module layout_target file_target dir id file)
    cmake_parse_arguments(PARSE_ARGV 6 arg "ALL" "" "")
    set(all)
    if(arg_ALL)
        set(all ALL)
    endif()
    set(out "${PROJECT_BINARY_DIR}/${dir}")
    # Ninja makes the folders of its outputs and Makefiles do not; private, as the key is.
    file(MAKE_DIRECTORY "${out}")
    file(CHMOD "${out}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    # Turning the variant on or off changes this, and so remakes the key.
    set(kind "${out}/kind")
    if(kit_has_variant)
        kit_write_if_changed("${kind}" "variant\n")
    else()
        kit_write_if_changed("${kind}" "canonical\n")
    endif()
    if(kit_has_variant)
        set(layout_dir "${out}")
        set(outputs "${out}/quote_layout.h" "${out}/key")
        add_custom_command(
            OUTPUT ${outputs}
            COMMAND kit_variant "${kit_secret_file}" "${id}" ${outputs}
            DEPENDS kit_variant "${kind}" "${kit_secret_stamp}" kit_secret_stamp
            COMMENT "Deriving the quote list layout in ${dir}"
            VERBATIM)
    else()
        set(layout_dir "${PROJECT_SOURCE_DIR}/src")
        set(outputs "${out}/key")
        add_custom_command(
            OUTPUT ${outputs}
            COMMAND kit_variant --canonical ${outputs}
            DEPENDS kit_variant "${kind}"
            COMMENT "Writing the canonical quote list's key"
            VERBATIM)
    endif()
    add_custom_target(${layout_target} ${all} DEPENDS ${outputs})

    add_library(${module} OBJECT "${PROJECT_SOURCE_DIR}/src/lintobel.cpp")
    kit_own_properties(${module})
    # The trailing slash keeps a folder named by an id such as x-NOTFOUND from reading as a missing one.
    target_include_directories(${module} PRIVATE "${layout_dir}/")
    target_compile_options(${module} PRIVATE -g0)
    target_link_libraries(${module} PRIVATE kit_flags)
    # A variant's module compiles the layout that kit_variant writes; the canonical one needs no tool.
    if(kit_has_variant)
        add_dependencies(${module} ${layout_target})
    endif()

    add_custom_command(
        OUTPUT "${file}"
        COMMAND cp -- "$<TARGET_OBJECTS:${module}>" "${file}"  # a term runs one per student: cp starts in a tenth of cmake's time
        DEPENDS ${module} "$<TARGET_OBJECTS:${module}>"
        COMMENT "Delivering the quote list module as ${file}"
        VERBATIM)
    add_custom_target(${file_target} ${all} DEPENDS "${file}")

    set(${module}_key "${out}/key" PARENT_SCOPE)
endfunction()
