# needs: program=lintaver scratch unsanitized
# C12: the worksheet's driver built against lintobel without -g, and with -g at -O0 and at -Og; what gdb shows of each.
# Run from a folder it may write to, on the lintaver beside lintobel:
#   gdb -q -x .../docs/instructor/gdb/driver-compile.gdb .../lintaver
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

# The worksheet's driver, written here byte for byte, and lintobel from beside the program gdb was given.
python
import os
os.environ["KIT_MODULE"] = os.path.join(os.path.dirname(gdb.current_progspace().filename), "lintobel")
with open("driver.c", "w") as driver:
    driver.write("""/* Counts the characters of every quotation, through the module's own lookups. */
#include <stdio.h>
#include <string.h>

int max_size(void);
const char *get_it(int index);

int main(void)
{
    int count = max_size();
    size_t total = 0;
    for (int position = 0; position < count; position++) {
        const char *text = get_it(position);
        total += strlen(text);
    }
    printf("%d quotations, %zu characters in all\\n", count, total);
    return 0;
}
""")
end
shell cc -O0 -o driver-plain driver.c "$KIT_MODULE"
shell cc -g -O0 -o driver-O0 driver.c "$KIT_MODULE"
shell cc -g -Og -o driver-Og driver.c "$KIT_MODULE"

# Without -g: a breakpoint at an address only, and next runs the whole function.
file ./driver-plain
echo == driver-plain\n
break main
run > /dev/null
info source
next
kill
delete

# -O0 keeps a frame-pointer prologue, which break skips; -Og has none, so break stops on the brace.
file ./driver-O0
echo == driver-O0\n
break main
run > /dev/null
info locals
x/2i main
kill
delete
file ./driver-Og
echo == driver-Og\n
break main
run > /dev/null
info locals
x/2i main
kill
