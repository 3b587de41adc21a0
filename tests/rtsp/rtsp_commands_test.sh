#!/usr/bin/env bash
# strevoctl rtsp against the GStreamer peer: the file it writes is video ffprobe reads at
# the served size, the figures match the file, a refused password exits 1 with a message
# that says so, and no password reaches the output. Runs inside scripts/netns-run.
set -euo pipefail
strevoctl=$1
python=$2
peer=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

port=
start() {  # log-name peer-arguments...
  local log="$work/$1.port"
  shift
  "$python" "$peer" "$@" >"$log" 2>"$log.err" &
  pids+=($!)
  for _ in $(seq 300); do [ -s "$log" ] && { port=$(head -1 "$log"); return; }; sleep 0.1; done
  cat "$log.err" >&2
  fail "the RTSP peer did not start"
}

for codec in h264 h265; do
  start "$codec" --codec "$codec" --size 352x288
  out=$("$strevoctl" rtsp stream "rtsp://127.0.0.1:$port/stream" --seconds 2 --out "$work/$codec.es")
  echo "$out"
  [[ $out =~ ^frames=([0-9]+)\ bytes=([0-9]+)\ type=H.26[45]\ fps=([0-9.]+) ]] || fail "report: $out"
  (( BASH_REMATCH[1] >= 10 )) || fail "too few frames: $out"
  [ "$(stat -c %s "$work/$codec.es")" -eq "${BASH_REMATCH[2]}" ] || fail "file size differs from the bytes reported"
  want=$([ $codec = h264 ] && echo h264 || echo hevc)
  probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height \
    -of default=nw=1 "$work/$codec.es")
  echo "$probe"
  [ "$probe" = $'codec_name='"$want"$'\nwidth=352\nheight=288' ] || fail "ffprobe: $probe"
done

out=$("$strevoctl" rtsp probe "rtsp://127.0.0.1:$port/stream" --transport udp)
echo "$out"
[[ $out == *"codec=H.265 width=352 height=288"*"transport=udp" ]] || fail "probe: $out"

password='s3cret:@/x'
STREVO_PEER_CREDENTIALS="viewer:$password" start auth --auth
url="rtsp://127.0.0.1:$port/stream"
printf '%s\n' "wrong-$password" >"$work/wrong"
printf '%s\n' "$password" >"$work/right"
set +e
"$strevoctl" rtsp probe "$url" --user viewer --password-file "$work/wrong" >"$work/out" 2>"$work/err"
status=$?
set -e
[ $status -eq 1 ] && grep -q "refused the user name or password" "$work/err" ||
  fail "wrong password: status $status, $(cat "$work/err")"
! grep -qF "$password" "$work/out" "$work/err" || fail "the password was printed"
"$strevoctl" rtsp probe "$url" --user viewer --password-file "$work/right" >"$work/out" 2>&1 ||
  fail "right password from a file: $(cat "$work/out")"
STREVO_PASSWORD=$password "$strevoctl" rtsp probe "$url" --user viewer >"$work/out" 2>&1 ||
  fail "right password from the environment: $(cat "$work/out")"
grep -q "url=$url codec=H.264" "$work/out" || fail "probe: $(cat "$work/out")"
# Credentials inside the URL are never shown either.
"$strevoctl" rtsp probe "rtsp://viewer:s3cret%3A%40%2Fx@127.0.0.1:$port/stream" >"$work/out" 2>&1 ||
  fail "credentials in the URL: $(cat "$work/out")"
! grep -q "s3cret" "$work/out" || fail "the URL was printed with its password"

for args in "probe" "probe http://127.0.0.1/" "stream $url --seconds 0" "probe $url --transport sctp" \
  "probe $url --fast" "stream $url --out" "frobnicate $url"; do
  set +e
  # shellcheck disable=SC2086
  "$strevoctl" rtsp $args >/dev/null 2>&1; status=$?
  set -e
  [ $status -eq 2 ] || fail "'$args' gave status $status, not 2"
done
echo "rtsp commands: all checks passed"
