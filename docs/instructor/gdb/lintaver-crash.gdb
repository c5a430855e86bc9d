# needs: program=lintaver scratch unsanitized
# C11: a broken link makes the quiz crash in list_get; registers and memory show why; the repair gets "Correct!" back.
# Run from a folder it may write to (it writes crash-input.txt):
#   gdb -q -x .../docs/instructor/gdb/lintaver-crash.gdb .../lintaver
# The pager would stop a replay on a short terminal.
set pagination off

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
