#!/bin/bash
# A build with -fcf-protection=full: the objects that switch stacks claim no
# shadow-stack support, so no program linked with them turns shadow stacks on,
# and both programs still run to the end.
#   shadow_stack_check.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
bin=$2

fail() { echo "FAIL: $*"; exit 1; }
shstk() { readelf -n "$1" | grep -q SHSTK; }

cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS=-fcf-protection=full >/dev/null || fail "configure"
cmake --build "$bin" --target velmora sorrit >/dev/null || fail "build"

switching=0
claiming=0
while IFS= read -r -d '' o; do
    if nm --defined-only "$o" | grep -qw rt_fiber_switch; then
        switching=$((switching + 1))
        if shstk "$o"; then fail "$o switches stacks and claims shadow stacks"; fi
    elif shstk "$o"; then
        claiming=$((claiming + 1))
    fi
done < <(find "$bin" -name '*.o' -print0)
[ $switching -gt 0 ] || fail "no object defines the stack switch"
[ $claiming -gt 0 ] || fail "the flag did not reach the compiler: no object claims shadow stacks"

for exe in velmora sorrit; do
    if shstk "$bin/$exe"; then fail "$exe claims shadow stacks"; fi
    out=$("$bin/$exe")
    status=$?
    [ $status -eq 0 ] || fail "$exe: exit status $status"
    [ "$(grep -c ' 7999999998000000000$' <<<"$out")" -eq 20 ] || fail "$exe: task lines: $out"
    [ "$(sed -n 21p <<<"$out")" = "main ok" ] || fail "$exe: no 'main ok' line: $out"
    [[ $(sed -n 22p <<<"$out") =~ ^use\ \ -?[0-9]+\ \ s$ ]] || fail "$exe: report line: $out"
done
echo "ok: $switching stack-switching object(s) without shadow stacks, $claiming with"
