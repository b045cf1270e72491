#!/bin/sh
# korvane-console's own options need no display: --version and --help print
# to standard output and exit 0; a wrong option or a stray argument prints
# the error and the usage to standard error and exits 2.
# Every option that --help lists is in the manual page's OPTIONS.
# Arguments: the console, its version text, its manual page.
set -u
console=$1
version=$2
manual=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run ARGS...: the console without any display; sets status, out and err
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY "$console" "$@" >"$tmp/out" 2>"$tmp/err"
    status=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
}

# expect ARGS... -- STATUS STREAM TEXT: the status, and the first line of
# STREAM (out or err) is TEXT; the other stream is empty
expect() {
    args=""
    while [ "$1" != "--" ]; do
        args="$args $1"
        shift
    done
    shift
    want_status=$1 stream=$2 text=$3
    # shellcheck disable=SC2086
    run $args
    [ "$status" -eq "$want_status" ] || fail "$args: exit status $status, expected $want_status"
    if [ "$stream" = out ]; then shown=$out other=$err; else shown=$err other=$out; fi
    first=$(printf '%s\n' "$shown" | head -n 1)
    [ "$first" = "$text" ] || fail "$args: first line on std$stream is '$first', expected '$text'"
    [ -z "$other" ] || fail "$args: unexpected text on the other stream: $other"
    case "$shown" in *"Unable to initialize"* | *"Gtk"*) fail "$args: the toolkit was started: $shown" ;; esac
}

expect --version -- 0 out "korvane-console $version"
expect --help -- 0 out "usage: korvane-console [--record-dir DIR] [--display DISPLAY]"
expect -h --display=:99 -- 0 out "usage: korvane-console [--record-dir DIR] [--display DISPLAY]"
expect --bogus -- 2 err "korvane-console: unknown option -- --bogus"
expect --version case-17 -- 2 err "korvane-console: unexpected argument -- case-17"
expect --record-dir -- 2 err "korvane-console: --record-dir needs a value"

# "--" ends the options (expect takes "--" as its own separator: run is used)
run --version --
[ "$status" -eq 0 ] && [ "$out" = "korvane-console $version" ] || fail "--version --: status $status, $out$err"
run --help -- extra
[ "$status" -eq 2 ] && [ "$(printf '%s\n' "$err" | head -n 1)" = "korvane-console: unexpected argument -- extra" ] ||
    fail "--help -- extra: status $status, $err"
# GTK's own warnings at start would end the console: the option is not offered
expect --g-fatal-warnings --version -- 2 err "korvane-console: unknown option -- --g-fatal-warnings"

# the usage follows an option error, and --help lists every option
run --bogus
case "$err" in *"usage: korvane-console"*) ;; *) fail "--bogus: no usage on standard error" ;; esac
run --help
for option in --record-dir --show-record --display --help --version; do
    case "$out" in *"$option"*) ;; *) fail "--help does not list $option" ;; esac
done

options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$manual" | sed 's/\\-/-/g')
for option in $(printf '%s\n' "$out" | grep -oE -- '(^|[][ |,])-{1,2}[a-z][a-z-]*' | sed 's/^[][ |,]*//' | sort -u); do
    printf '%s\n' "$options" | grep -q -- "$option\b" || fail "the manual page's OPTIONS lack $option"
done

[ "$failures" -eq 0 ] && echo "cmdline: all passed"
exit "$failures"
