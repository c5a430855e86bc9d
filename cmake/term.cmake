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
        if(NOT EXISTS "${kit_secret_file}" OR IS_DIRECTORY "${kit_secret_file}")
            message(FATAL_ERROR "KIT_SECRET_FILE: ${KIT_SECRET_FILE} is no file")
        endif()
        execute_process(COMMAND stat -L -c %a "${kit_secret_file}" OUTPUT_VARIABLE kit_secret_mode
                        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kit_stat_failed)
        if(kit_stat_failed)
            message(WARNING "KIT_SECRET_FILE: cannot tell who may read ${kit_secret_file}")
        elseif(NOT kit_secret_mode MATCHES "[0-7]00$")
            message(WARNING "KIT_SECRET_FILE: ${kit_secret_file} can be read by its group or by others "
                "(mode ${kit_secret_mode}); make it yours alone: chmod 600 '${kit_secret_file}'")
        endif()
        string(FIND "${kit_secret_file}/" "${PROJECT_SOURCE_DIR}/" kit_in_checkout)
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

# A roster byte as a message shows it: printable ASCII as itself, anything else escaped.
function(kit_shown_id hex_bytes out)
    set(shown "")
    string(REPLACE " " ";" bytes "${hex_bytes}")
    foreach(byte IN LISTS bytes)
        if(byte STREQUAL "")
            continue()
        endif()
        math(EXPR code "0x${byte}")
        if(code GREATER_EQUAL 32 AND code LESS 127 AND NOT code EQUAL 34 AND NOT code EQUAL 92)
            string(ASCII ${code} char)
            string(APPEND shown "${char}")
        else()
            string(APPEND shown "\\x${byte}")
        endif()
    endforeach()
    set(${out} "${shown}" PARENT_SCOPE)
endfunction()

# The longest id: its archive's name, with the build's temporary suffixes, stays far below a
# file name's 255 bytes, and target and folder names stay short.
set(kit_id_limit 64)

# Reads a roster: one student id per line; a leading byte-order mark, blank lines, CRLF line
# ends and # comments are taken in stride. The file is read as bytes, in hexadecimal, so that no
# byte of it ([, \ or ; included) means anything to CMake. A bad id, a repeated one, or one that
# differs from another only by case stops configure with a message that names its true line.
function(kit_read_roster file out_ids)
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
        message(FATAL_ERROR "KIT_ROSTER: ${file} is no file")
    endif()
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "^efbbbf" "" hex "${hex}")
    # One byte per token, "hh "; the patterns below then match whole bytes only.
    string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
    string(REPLACE "0a " ";" lines "${hex}")
    set(alnum "3[0-9]|4[1-9a-f]|5[0-9a]|6[1-9a-f]|7[0-9a]")
    set(ids)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        string(REGEX REPLACE "23 .*$" "" line "${line}")
        string(REGEX REPLACE "^((20|09|0d) )+" "" line "${line}")
        string(REGEX REPLACE "((20|09|0d) )+$" "" line "${line}")
        if(line STREQUAL "")
            continue()
        endif()
        kit_shown_id("${line}" id)
        set(where "KIT_ROSTER ${file}, line ${number}")
        if(NOT line MATCHES "^(${alnum}) ((${alnum}|2e|5f|2d) )*$")
            message(FATAL_ERROR "${where}: \"${id}\" is no student id (letters, digits, '.', '_' and '-', "
                "starting with a letter or digit)")
        endif()
        string(LENGTH "${id}" length)
        if(length GREATER kit_id_limit)
            message(FATAL_ERROR "${where}: the id \"${id}\" has ${length} characters, more than the ${kit_id_limit} "
                "that a student's file names can hold")
        endif()
        string(TOLOWER "${id}" folded)
        if(DEFINED line_of_${folded})
            if(id STREQUAL "${id_of_${folded}}")
                message(FATAL_ERROR "${where}: \"${id}\" already stands on line ${line_of_${folded}}")
            endif()
            message(FATAL_ERROR "${where}: \"${id}\" differs only by case from \"${id_of_${folded}}\" on line "
                "${line_of_${folded}}, and the two would share their files on a disk that ignores case")
        endif()
        set(line_of_${folded} ${number})
        set(id_of_${folded} "${id}")
        list(APPEND ids "${id}")
    endforeach()
    if(NOT ids)
        message(FATAL_ERROR "KIT_ROSTER ${file} names no student")
    endif()
    set(${out_ids} "${ids}" PARENT_SCOPE)
endfunction()
