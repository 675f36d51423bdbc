#!/usr/bin/env bash
# settings_first_test.sh RUN_SH: what scripts/run.sh decides before it sets
# up or builds anything, on a copy of its scripts whose setup.sh only
# records that it was called (and fails, so that the run ends there).
# - A table of runs: the settings and the user (root, or a normal user, uid
#   65534 without groups), the status, the texts of the message and whether
#   the setup was reached:
#   - a KW_FRAMEBUFFER_GEOMETRY that is no size is refused at once;
#   - a KW_PATH_FRAMEBUFFER that names no device is refused, one that names a
#     character device (/dev/null stands in for a Pi's /dev/fb1) is the
#     screen: the normal user is refused for its console, not given the file
#     screen;
#   - a build directory of root's (a run as root built there), or one of the
#     user's holding a file of root's, stops the normal user with what to
#     do; one wholly the user's does not.
# Runs in an IPC namespace of its own (the one-system lock is then the
# test's); needs root to change users; exit 77 (skipped) otherwise.
set -euo pipefail
run_sh="${1:?usage: settings_first_test.sh path/to/run.sh}"

# shellcheck source=tests/run/run_test_lib.sh
source "$(dirname "$0")/run_test_lib.sh"
need_normal_user
in_own_ipc_namespace "$0" "$@"

scratch="$(mktemp -d)"
lock="/tmp/kw-system.$(readlink /proc/self/ns/ipc | tr -dc 0-9).lock"
trap 'rm -rf "$scratch"; rm -f "$lock" "$lock".[0-9]*' EXIT
checkout="$scratch/checkout"
mkdir -p "$checkout/scripts"
cp "$run_sh" "$(dirname "$run_sh")/run-checks.sh" "$checkout/scripts/"
cat >"$checkout/scripts/setup.sh" <<'SETUP'
#!/usr/bin/env bash
echo setup >>"$(dirname "$0")/../called"
exit 3
SETUP
cp "$checkout/scripts/setup.sh" "$checkout/scripts/build.sh"
chmod -R a+rX "$scratch"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# build STATE: the lane's build directory (both lanes') as a run left it:
# none, root's, or the user's with a file of root's or without.
build() {
  rm -rf "$checkout/build"
  [ "$1" = none ] && return 0
  for lane in i386 armhf; do
    mkdir -p "$checkout/build/$lane/bin"
    : >"$checkout/build/$lane/.ninja_log"
    case "$1" in
      root) ;;
      user-with-root-file) chown 65534:65534 "$checkout/build" "$checkout/build/$lane" "$checkout/build/$lane/bin" ;;
      user) chown -R 65534:65534 "$checkout/build" ;;
    esac
  done
}

# user build settings | status | texts of the message (";"-separated) | setup
# reached (yes or no)
cases=(
  "root none KW_FRAMEBUFFER_GEOMETRY=800|2|KW_FRAMEBUFFER_GEOMETRY must be WIDTHxHEIGHT|no"
  "root none KW_SCREEN=file KW_FRAMEBUFFER_GEOMETRY=1024x0|2|not 1024x0|no"
  "root none KW_PATH_FRAMEBUFFER=$scratch/fb1|2|KW_PATH_FRAMEBUFFER=$scratch/fb1 is no framebuffer device;KW_SCREEN=file|no"
  "user none KW_PATH_FRAMEBUFFER=/dev/null KW_PATH_CONSOLE=/dev/null|1|takes over the console /dev/null|no"
  "user root KW_SCREEN=file|1|belongs to root;sudo bash scripts/run.sh;sudo chown -R nobody: $checkout/build/;sudo rm -rf $checkout/build/|no"
  "user user-with-root-file KW_SCREEN=file|1|holds files of root;/.ninja_log, for one|no"
  "user user KW_SCREEN=file|3||yes"
  "root root KW_SCREEN=file|3||yes"
)
for c in "${cases[@]}"; do
  IFS='|' read -r run status texts reached <<<"$c"
  read -r user state settings <<<"$run"
  build "$state"
  rm -f "$checkout/called"
  : >"$checkout/called"
  chmod 666 "$checkout/called"
  prefix=()
  [ "$user" = user ] && prefix=("${normal_user[@]}")
  rc=0
  # shellcheck disable=SC2086 # the settings are words
  out="$("${prefix[@]}" env -u KW_SCREEN -u KW_PATH_FRAMEBUFFER -u KW_FRAMEBUFFER_GEOMETRY $settings \
    timeout 60 bash "$checkout/scripts/run.sh" 2>&1 </dev/null)" || rc=$?
  [ "$rc" = "$status" ] || fail "$run: status $rc, not $status: $out"
  IFS=';' read -r -a want <<<"$texts"
  for t in "${want[@]}"; do
    grep -qF -- "$t" <<<"$out" || fail "$run: no \"$t\" in: $out"
  done
  if [ "$reached" = yes ]; then
    [ -s "$checkout/called" ] || fail "$run: the setup was not reached: $out"
  else
    [ ! -s "$checkout/called" ] || fail "$run: the setup ran before the refusal: $out"
  fi
done

[ "$failures" = 0 ] || exit 1
echo "run.sh settings and build directory: ${#cases[@]} runs decided before the setup"
