# Shell: sourced by the scenario scripts (configure.sh, roster.sh, reproducible.sh), which say in their first lines why they are shell.
# What every scenario script does alike, for the scenario named $scenario: a failing command
# that stops the script is named with its line; quietly shows a command's output only when it fails.
trap 'echo "FAIL: $scenario: line $LINENO: \"$BASH_COMMAND\" exited $?" >&2' ERR

# Runs a command whose output matters only when it fails; then it is shown, with the command.
quietly() {
    local out code=0
    out=$("$@" 2>&1) || code=$?
    [ $code = 0 ] || { echo "FAIL: $scenario: \"$*\" exited $code:"; echo "$out"; }
    return $code
}
