# Writes the quiz's source with its read replaced by a plain scanf("%d"), and nothing else changed.
# Usage: cmake -DIN=<lintaver.cpp> -DOUT=<file> -P plain_scanf.cmake
file(READ "${IN}" quiz_source)
string(REPLACE "read_index(&index)" "scanf(\"%d\", &index)" plain_source "${quiz_source}")
if(plain_source STREQUAL quiz_source)
    message(FATAL_ERROR "${IN} no longer calls read_index(&index); update the plain scanf build")
endif()
file(WRITE "${OUT}" "${plain_source}")
