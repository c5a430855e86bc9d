# needs: program=lintaver scratch unsanitized
# C11: a broken link makes the quiz crash in list_get; registers and memory show why; the repair gets "Correct!" back.
# Run from a folder it may write to (it writes crash-input.txt):
#   gdb -q -x .../docs/instructor/gdb/lintaver-crash.gdb .../lintaver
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

# The student's own number, walked as in lintaver-key.gdb, becomes the quiz's input.
break main
run < /dev/null > /dev/null
set $node = *(char **) *(char **) &choices
set $position = 0
set $answer = -1
while $node != 0 && $position < 100
  if $_streq($node, correct)
    set $answer = $position
  end
  set $node = *(char **) ($node + 256)
  set $position = $position + 1
end
eval "shell echo %d > crash-input.txt", $answer
printf "input: %d\n", $answer
kill
delete

# The quiz about to look up the number; first is pointed at 0x10, where no node is.
break get_it
run < crash-input.txt
set $header = *(char **) &choices
set $first = *(char **) $header
set var *(char **) $header = (char *) 0x10
continue

# Where and why: list_get reads next (offset 0x100) of the bogus node held in %rax.
backtrace
frame 2
printf "main's index: %d\n", index
frame 0
x/i $pc
info registers rax
printf "faulting address: %p\n", $_siginfo._sifields._sigfault.si_addr
printf "link in the header: "
x/a $header

# The repair: the link and the register that already holds its bad copy, then on without the signal.
set var *(char **) $header = $first
set var $rax = $first
signal 0

# A null link is no crash: list_get stops at it and the quiz says "Out of bounds".
run < crash-input.txt
set var *(char **) *(char **) &choices = (char *) 0
continue
