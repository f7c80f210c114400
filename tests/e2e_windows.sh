#!/bin/bash
# End-to-end runs of a Windows deliverable under wine.
#   e2e_windows.sh WINE_RUN PREFIX EXE CASE
# CASE: file           standard output redirected to a file: the 22 lines, byte for byte
#       reader_closes  a reader that closes the pipe after the first line: the run goes on, status 0
#       stdout_closed  no standard output: status 0
#       console        run in a terminal (tmux): the lines reach the console
set -u
run=("$1" "$2")
exe=$3
case=$4
tmp=$(mktemp -d)
trap 'tmux -S "$tmp/tmux" kill-server 2>/dev/null; rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# The 22 lines of a run, in the file $1, with line feeds only.
check_run_output() {
    local out=$1
    if grep -q $'\r' "$out"; then fail "carriage return in the output"; fi
    [ "$(wc -l <"$out")" -eq 22 ] || { cat "$out"; fail "not 22 lines"; }
    local want got report
    want=$(for i in $(seq 0 19); do echo "$i 7999999998000000000"; done | sort)
    got=$(head -n 20 "$out" | sort)
    [ "$got" = "$want" ] || { cat "$out"; fail "task lines differ"; }
    [ "$(sed -n 21p "$out")" = "main ok" ] || fail "line 21 is not 'main ok'"
    report=$(sed -n 22p "$out")
    [[ $report =~ ^use\ \ -?[0-9]+\ \ s$ ]] || fail "report line: '$report'"
    [ "$(wc -c <"$out")" -eq $((458 + ${#report} + 1)) ] || fail "byte count"
}

case $case in
file)
    "${run[@]}" "$exe" >"$tmp/out"
    status=$?
    [ $status -eq 0 ] || fail "exit status $status"
    check_run_output "$tmp/out"
    ;;
reader_closes)
    "${run[@]}" "$exe" | head -n 1 >"$tmp/first"
    status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || fail "exit status $status"
    grep -qE '^1?[0-9] 7999999998000000000$' "$tmp/first" || fail "first line: $(cat "$tmp/first")"
    ;;
stdout_closed)
    "${run[@]}" "$exe" >&-
    status=$?
    [ $status -eq 0 ] || fail "exit status $status"
    ;;
console)
    export TERM=${TERM:-xterm}
    [ "$TERM" = dumb ] && export TERM=xterm
    printf -v cmd '%q ' "${run[@]}" "$exe"
    tmux -S "$tmp/tmux" new-session -d -x 100 -y 40 "$cmd; echo \"exit=\$?\"; sleep 900" ||
        fail "tmux did not start"
    for _ in $(seq 1 600); do
        tmux -S "$tmp/tmux" capture-pane -p -S -100 >"$tmp/screen" 2>/dev/null
        grep -q '^exit=' "$tmp/screen" && break
        sleep 1
    done
    grep -v '^exit=' "$tmp/screen" | sed -e 's/[[:space:]]*$//' -e '/^$/d' >"$tmp/out"
    grep -qx 'exit=0' "$tmp/screen" || { cat "$tmp/screen"; fail "no exit=0 on the screen"; }
    check_run_output "$tmp/out"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $(basename "$exe") $case"
