#!/usr/bin/env bash
# Reads the built library: what it exports, what it needs at run time.
# usage: check_library.sh LIBRARY EXPECTED_EXPORTS
set -u
lib=$1 expected=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

# 1. It exports exactly the library's own functions, and no data or MKL name.
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
want=$(grep -v '^#' "$expected" | sed '/^$/d' | sort)
if [ "$actual" != "$want" ]; then
    fail "exported symbols differ from $expected:"
    diff <(echo "$want") <(echo "$actual") | sed 's/^/    /'
fi
nm -D --defined-only "$lib" | awk '$2 != "T" {print}' | grep . && fail "exports other than functions"

# 2. At run time it needs only the C library, libm, threads and the loader.
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
    case $n in
        libc.so.6|libm.so.6|libpthread.so.0|libdl.so.2|ld-linux-x86-64.so.2) ;;
        *) fail "needs $n" ;;
    esac
done
readelf -d "$lib" | grep -q 'SONAME).*\[libmorvik2mkl.so.1\]' || fail "SONAME is not libmorvik2mkl.so.1"
readelf -d "$lib" | grep -q 'FLAGS_1).*NODELETE' || fail "not linked with -z nodelete"

# 3. libm is needed at symbol version GLIBC_2.2.5 alone.
libm_versions=$(readelf -V "$lib" | awk '/File: /{for (i = 1; i < NF; i++) if ($i == "File:") file = $(i+1)} /Name: /{if (file == "libm.so.6") print $3}' | sort -u)
[ "$libm_versions" = "GLIBC_2.2.5" ] || fail "libm versions needed: $(echo $libm_versions)"

# 4. MKL's references to log, where MKL's code that makes them is linked in,
#    reach the exported __wrap_log through the PLT, so a host can take it over.
if nm "$lib" 2>/dev/null | grep -q 'mkl_lapack_iparmq' || readelf -r "$lib" | grep -q '__wrap_log'; then
    readelf -r "$lib" | grep -q 'R_X86_64_JUMP_SLO.* __wrap_log' || fail "MKL's log calls do not go through __wrap_log"
fi

[ $status -eq 0 ] && echo "library interface: OK ($(echo "$actual" | wc -l) exported functions; needs: $(echo $needed); libm at $libm_versions)"
exit $status
