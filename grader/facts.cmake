# Writes kit-facts.txt, the values every kit of the term shares, from the built programs with no
# gdb: the layout as compiled, where nm places nodes in the quiz, and where demo's code stores
# the canary and passes arr to fill_seq. Run with -DLAYOUT= -DNM= -DOBJDUMP= -DQUIZ= -DDEMO= -DOUT=
# and -DSANITIZED=ON for a sanitized build.
execute_process(COMMAND "${LAYOUT}" OUTPUT_VARIABLE layout RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "kit-facts: ${LAYOUT} failed: ${status}")
endif()

execute_process(COMMAND "${NM}" "${QUIZ}" OUTPUT_VARIABLE symbols ERROR_VARIABLE nm_error RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT symbols MATCHES "(^|\n)([0-9a-f]+) [DdBbRr] nodes\n")
    message(FATAL_ERROR "kit-facts: nm shows no nodes in ${QUIZ}: ${nm_error}")
endif()
math(EXPR nodes_at "0x${CMAKE_MATCH_2}" OUTPUT_FORMAT HEXADECIMAL)

execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn --disassemble=demo "${DEMO}"
                OUTPUT_VARIABLE code ERROR_VARIABLE objdump_error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "kit-facts: objdump cannot read ${DEMO}: ${objdump_error}")
endif()
string(REPLACE "\n" ";" lines "${code}")
set(canary_register "")
foreach(line IN LISTS lines)
    if(line MATCHES "mov +%fs:0x28,%([a-z0-9]+)")
        set(canary_register "${CMAKE_MATCH_1}")
    elseif(canary_register AND NOT DEFINED canary AND line MATCHES "mov +%${canary_register},(0x[0-9a-f]+)?\\(%rsp\\)")
        set(canary "${CMAKE_MATCH_1}")
    elseif(line MATCHES "lea +(0x[0-9a-f]+)?\\(%rsp\\),%rdi" OR line MATCHES "mov +%rsp,%rdi")
        set(arr "${CMAKE_MATCH_1}")
    elseif(line MATCHES "call .*<fill_seq>")
        break()
    endif()
endforeach()
set(facts "# The values every kit of this term shares, for kit-grade; taken from the built programs.\n${layout}")
string(APPEND facts "nodes-at: ${nodes_at}\n")
if(DEFINED canary AND DEFINED arr)
    if(canary STREQUAL "")
        set(canary 0)
    endif()
    if(arr STREQUAL "")
        set(arr 0)
    endif()
    math(EXPR distance "${canary} - ${arr}")
    math(EXPR firing "${distance} / 4 + 1")  # the first int that reaches the canary's bytes
    string(APPEND facts "canary-from-arr: ${distance}\nsmallest-firing-length: ${firing}\n")
elseif(SANITIZED)
    # A sanitized demo keeps arr where no canary guards it; such a build grades no class.
    string(APPEND facts "# demo stores no canary beside arr in this build\n")
else()
    # Every other build guards arr with the canary: a demo without one is a broken build, not a fact.
    message(FATAL_ERROR "kit-facts: ${DEMO}'s demo stores no canary beside arr (canary: '${canary}', arr: '${arr}'); "
                        "it must be built with its stack protection")
endif()

get_filename_component(dir "${OUT}" DIRECTORY)
set(private "${dir}/.kit-facts")
file(MAKE_DIRECTORY "${private}")
file(CHMOD "${private}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${private}/kit-facts.txt" "${facts}")
file(CHMOD "${private}/kit-facts.txt" PERMISSIONS OWNER_READ OWNER_WRITE)
file(RENAME "${private}/kit-facts.txt" "${OUT}")
