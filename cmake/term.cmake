# A term of its own: the secret, read from a file that the instructor names, and the roster.

# Sets kit_has_variant, kit_secret_file and kit_has_roster. The secret's bytes are never read
# here, so they reach neither the cache nor a command line; kit_variant reads the file itself.
macro(kit_take_secret_file)
    # The secret once stood in the cache as KIT_VARIANT, in plain text: take it out, and refuse it.
    if(DEFINED KIT_VARIANT)
        set(kit_old_secret "${KIT_VARIANT}")
        unset(KIT_VARIANT CACHE)
        unset(KIT_VARIANT)
        if(NOT kit_old_secret STREQUAL "")
            unset(kit_old_secret)
            message(FATAL_ERROR "KIT_VARIANT put the secret in CMakeCache.txt, in plain text; it has been taken out "
                "of the cache. Write the secret to a file that only you can read, outside the checkout, and name "
                "the file instead (type the secret after the first line, then Enter and Ctrl-D, so that "
                "it stays out of the shell's history):\n"
                "  (umask 077 && cat >\"$HOME/term.secret\")\n"
                "  cmake ... -DKIT_SECRET_FILE=\"$HOME/term.secret\"\n"
                "The file's bytes, less one trailing newline, are the secret, so the same text builds the same "
                "variants as before.")
        endif()
    endif()

    string(COMPARE NOTEQUAL "${KIT_SECRET_FILE}" "" kit_has_variant)
    string(COMPARE NOTEQUAL "${KIT_ROSTER}" "" kit_has_roster)
    set(kit_secret_file "")
    if(kit_has_variant)
        file(REAL_PATH "${KIT_SECRET_FILE}" kit_secret_file)
        # CMake splits a path at ';' wherever it passes it on, to a path nobody typed.
        if(kit_secret_file MATCHES ";")
            message(FATAL_ERROR "KIT_SECRET_FILE: ${KIT_SECRET_FILE} holds a ';', which CMake takes for a list separator "
                "and splits into paths that were never typed; move or link the file to a path without one")
        endif()
        kit_term_check(--secret "${kit_secret_file}" "KIT_SECRET_FILE: ${kit_secret_file}" kit_ignored)
        # Both paths resolved: a checkout reached through a symbolic link still holds what lies inside it.
        file(REAL_PATH "${PROJECT_SOURCE_DIR}" kit_real_source_dir)
        string(FIND "${kit_secret_file}/" "${kit_real_source_dir}/" kit_in_checkout)
        if(kit_in_checkout EQUAL 0)
            message(WARNING "KIT_SECRET_FILE: ${kit_secret_file} lies inside the checkout, where a commit or a "
                "copy of the tree takes it along; keep it outside")
        endif()
    elseif(kit_has_roster)
        message(FATAL_ERROR "KIT_ROSTER needs KIT_SECRET_FILE: each student's quiz is seeded by the term's secret. "
            "Name the file that holds it (-DKIT_SECRET_FILE=<file>), or, for the canonical quiz, clear the roster "
            "too (-DKIT_ROSTER=).")
    endif()
endmacro()

# kit_term, which reads the term's inputs byte for byte, is needed before anything is built:
# configure compiles it once, and again only when its source changes, unless another tree's serves.
function(kit_term_tool out)
    if(kit_host_tools_imported)
        get_target_property(tool kit_term IMPORTED_LOCATION)
        set(${out} "${tool}" PARENT_SCOPE)
        return()
    endif()
    set(source "${PROJECT_SOURCE_DIR}/tools/kit_term.cpp")
    set(tool "${PROJECT_BINARY_DIR}/CMakeFiles/kit_term/kit_term")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")  # compiled again
    file(SHA256 "${source}" hash)
    if(NOT EXISTS "${tool}" OR NOT hash STREQUAL "${KIT_TERM_TOOL_SOURCE}")
        try_compile(built "${PROJECT_BINARY_DIR}/CMakeFiles/kit_term/build" SOURCES "${source}"
            CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON COPY_FILE "${tool}" OUTPUT_VARIABLE log)
        if(NOT built)
            message(FATAL_ERROR "Cannot compile tools/kit_term.cpp, which reads the secret's file and the roster:\n${log}")
        endif()
        set(KIT_TERM_TOOL_SOURCE "${hash}" CACHE INTERNAL "The source of the configure-time kit_term")
    endif()
    set(${out} "${tool}" PARENT_SCOPE)
endfunction()

# Runs kit_term on a term's input: a refusal stops configure, naming `what`; each warning is one.
# Sets out to what it printed on standard output.
function(kit_term_check option file what out)
    kit_term_tool(tool)
    execute_process(COMMAND "${tool}" ${option} "${file}" RESULT_VARIABLE failed
                    OUTPUT_VARIABLE printed ERROR_VARIABLE messages)
    string(STRIP "${messages}" messages)
    if(failed)
        message(FATAL_ERROR "${what}: ${messages}")
    endif()
    if(NOT messages STREQUAL "")
        # One warning of a line each, every line naming the file.
        string(REPLACE "\n" "\n${what}: " messages "${messages}")
        message(WARNING "${what}: ${messages}")
    endif()
    set(${out} "${printed}" PARENT_SCOPE)
endfunction()

# Reads a roster: one student id per line; a leading byte-order mark, blank lines, CRLF line ends
# and # comments are taken in stride. kit_term refuses a bad id, a repeated one, or one that
# differs from another only by case, naming its true line, and prints the ids, which hold only
# letters, digits, '.', '_' and '-'.
function(kit_read_roster file out_ids)
    kit_term_check(--roster "${file}" "KIT_ROSTER ${file}" printed)
    string(STRIP "${printed}" printed)
    string(REPLACE "\n" ";" ids "${printed}")
    set(${out_ids} "${ids}" PARENT_SCOPE)
endfunction()
