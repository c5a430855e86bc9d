# needs: program=zorvick2 unsanitized
# Where zorvick2's eight-term fill lands, and what notices it when. Run from the build directory:
#   gdb -q -x ../../docs/instructor/gdb/zorvick2-heap-overrun.gdb ./zorvick2
# The pager would stop a replay on a short terminal.
set pagination off

# kit: the kit's own target description, applied before the program starts where gdb needs it to
# call the program's functions (gdb before 16 on a processor with AMX), or where KIT_TDESC_FORCE is set.
shell grep -qsw amx_tile /proc/cpuinfo
set $kit_amx = !$_shell_exitcode
shell printenv KIT_TDESC_FORCE > /dev/null
set $kit_forced = !$_shell_exitcode
if $_gdb_setting_str("tdesc filename")[0] == 0 && ($kit_forced || $kit_amx && $_gdb_major < 16)
  shell test -r x86-64-kit.xml
  if $_shell_exitcode
    echo kit: gdb needs the kit's target description here, but x86-64-kit.xml is not in this folder: start gdb in the kit's folder\n
  else
    set tdesc filename x86-64-kit.xml
    if $kit_forced
      echo kit: applied the kit's target description (x86-64-kit.xml), as KIT_TDESC_FORCE asks\n
    else
      printf "kit: applied the kit's target description (x86-64-kit.xml): without it gdb %d cannot call the program's functions on this processor (AMX)\n", $_gdb_major
    end
  end
end
# kit: end of the target description

# Standard output on a file, as when a student redirects it: stdio then buffers in 4 KiB, not 1 KiB.
break fill_seq
run > /dev/null
finish
delete

# stdio's buffer for standard output was the first block taken; arr's block follows it directly.
printf "stdout's buffer at %p, %ld bytes; arr at %p\n", stdout->_IO_buf_base, stdout->_IO_buf_end - stdout->_IO_buf_base, arr

# malloc rounded the request up; the word after the usable bytes is the next chunk's size.
set $usable = (unsigned long) malloc_usable_size(arr)
printf "usable bytes in the block: %lu\n", $usable
printf "word after the block before: %#lx\n", *(unsigned long *)((char *)arr + $usable)
call fill_seq(arr, 8)
printf "word after the block after: %#lx\n", *(unsigned long *)((char *)arr + $usable)
printf "slack past the 16 bytes asked for: %lu bytes, holding %#lx\n", $usable - 16, *(unsigned long *)((char *)arr + 16)

# Nothing checks on the way out of demo: the program gets as far as closing standard output.
tbreak fclose
continue
backtrace

# Freeing the 4 KiB buffer reads the changed word to merge neighbours, and glibc aborts; on a terminal it does not.
continue

# End the program, so that quitting gdb asks nothing.
kill
