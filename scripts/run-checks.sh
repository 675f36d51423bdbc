# shellcheck shell=bash
# What scripts/run.sh checks before it sets up and builds anything: whether
# this user may run the system as configured, and the one-system lock.
# Sourced by run.sh (and by its tests); defines functions only.

# The highest real-time priority of run.sh's configuration: its I/O task's.
kw_run_rt_priority=60
# The limit to give a normal user: a stop of the system runs one above the
# task threads (within a limit of kw_run_rt_priority it runs beside them).
kw_run_stop_priority=$((kw_run_rt_priority + 1))

# kw_run_permitted LANE SCREEN CONSOLE: returns 0 when this user may run the
# system on this machine; else says what stands in the way and what to do,
# and returns 1. SCREEN is run.sh's screen mode (device or file), CONSOLE the
# console that the HMI takes over in device mode.
# - A real console (a character device): the HMI switches it to graphics
#   mode (VT_SETMODE, KDSETMODE), which the kernel allows root only.
# - On the Pi's lane the PLC's task threads need real-time scheduling
#   (SCHED_RR up to priority 60), which a normal user gets only with an
#   rtprio limit; without it they would run under SCHED_OTHER. On a PC (the
#   development lane) the run goes on without it, and the host says so.
kw_run_permitted() {
  local lane="$1" screen="$2" console="$3" user limit needs=() console_needs_root=""
  [ "$(id -u)" = 0 ] && return 0
  if [ "$screen" = device ] && [ -c "$console" ]; then
    console_needs_root=1
    needs+=("the HMI takes over the console $console (VT_SETMODE, KDSETMODE), which only root may do")
  fi
  if [ "$lane" = armhf ] && ! chrt -r "$kw_run_rt_priority" true 2>/dev/null; then
    needs+=("the PLC's task threads need real-time scheduling (SCHED_RR up to priority $kw_run_rt_priority),
    which this user may not use")
  fi
  [ ${#needs[@]} -eq 0 ] && return 0
  user="$(id -un 2>/dev/null || id -u)"
  echo "run.sh: $user cannot run the system on this machine:" >&2
  printf '  - %s\n' "${needs[@]}" >&2
  echo "Start it as root: sudo bash scripts/run.sh" >&2
  limit="a real-time priority limit: a line \"$user - rtprio $kw_run_stop_priority\" in /etc/security/limits.d/kw.conf,
  then log in again"
  if [ -n "$console_needs_root" ]; then
    # The file screen needs no console; on the Pi's lane the task threads
    # still need the limit.
    echo "or, without root, on the file screen (the HMI draws into a file that tools/kw_screen.py shows" >&2
    echo "  and touches): KW_SCREEN=file bash scripts/run.sh" >&2
    if [ "$lane" = armhf ]; then echo "  once $user has $limit" >&2; fi
  else
    echo "or give $user $limit" >&2
  fi
  return 1
}

# kw_build_usable BUILD: returns 0 when this user may build in BUILD (the
# lane's build directory): it and all it holds are this user's, or it does
# not exist yet. Else (a run as root built there before, with sudo) says
# whose it is and what to do, and returns 1: the build would fail with
# nothing more than the build tool's "Permission denied".
kw_build_usable() {
  local build="$1" foreign="" owner user again
  [ "$(id -u)" = 0 ] && return 0
  if [ -e "$build" ]; then
    foreign="$(find "$build" ! -user "$(id -u)" -print -quit 2>/dev/null || true)"
  elif [ -e "$(dirname "$build")" ] && ! [ -w "$(dirname "$build")" ]; then
    foreign="$(dirname "$build")"
  fi
  [ -z "$foreign" ] && return 0
  user="$(id -un 2>/dev/null || id -u)"
  owner="$(stat -c %U "$foreign" 2>/dev/null || echo "another user")"
  again="Run it as $owner"
  if [ "$owner" = root ]; then again="Run it as root again (sudo bash scripts/run.sh)"; fi
  if [ "$foreign" = "$build" ]; then
    echo "run.sh: the build directory $build belongs to $owner (a run as $owner built there)," \
      "so $user cannot build in it." >&2
  else
    echo "run.sh: the build directory $build holds files of $owner ($foreign, for one: a run as $owner" \
      "built there), so $user cannot build in it." >&2
  fi
  echo "$again, or give the build to $user (sudo chown -R $user: $build) or remove it" \
    "(sudo rm -rf $build) and start again." >&2
  return 1
}

# kw_take_system_lock LOCK: opens LOCK on descriptor 9 of the calling shell
# and takes the one-system lock (an flock). Returns 0 with the lock held;
# else prints the refusal, which names the holder, and returns 1.
kw_take_system_lock() {
  local lock="$1"
  # Another user's lock file opens for reading only: enough for flock.
  if ! { exec 9<>"$lock"; } 2>/dev/null && ! { exec 9<"$lock"; } 2>/dev/null; then
    echo "run.sh: the one-system lock $lock belongs to $(stat -c %U "$lock" 2>/dev/null || echo another user)" \
      "and $(id -un 2>/dev/null || id -u) cannot open it." >&2
    echo "When no system runs on this machine, remove it (sudo rm $lock) and start again." >&2
    return 1
  fi
  # Every user's run.sh opens it, whatever the umask of the one that made it.
  if [ -O "$lock" ]; then chmod 0644 "$lock" 2>/dev/null || true; fi
  if flock -n 9; then return 0; fi
  exec 9<&-
  kw_refuse_second_system "$lock"
  return 1
}

# kw_record_system_holder LOCK LINE: names the holder of the lock for the
# runs that it refuses: in the lock file, or, where that is another user's,
# in this user's own file beside it ("LOCK.<uid>"). The newest of them names
# the holder.
kw_record_system_holder() {
  if { printf '%s\n' "$2" >"$1"; } 2>/dev/null; then return 0; fi
  (umask 022 && printf '%s\n' "$2" >"$1.$(id -u)") 2>/dev/null || true
}

# Where a command on another user's processes needs root.
kw_as_owner_of() {
  if [ "$(id -u)" != 0 ] && [ -e "/proc/$1" ] && ! [ -O "/proc/$1" ]; then echo "sudo "; fi
}

# kw_refuse_second_system LOCK: the refusal of a run that found the lock
# held: who holds it, and how to stop that system.
kw_refuse_second_system() {
  local lock="$1" newest holder holder_pid workdir pid holders=() sudo=""
  # shellcheck disable=SC2012  # names of run.sh's own making
  newest="$(ls -t -- "$lock" "$lock".[0-9]* 2>/dev/null | head -n 1 || true)"
  holder="$(head -n 1 -- "${newest:-$lock}" 2>/dev/null || true)"
  holder_pid="$(sed -n 's/^run\.sh pid \([0-9]*\),.*/\1/p' <<<"$holder")"
  if [ -n "$holder_pid" ] && [ -d "/proc/$holder_pid" ]; then
    echo "run.sh: a system already runs on this machine: $holder." >&2
    echo "Its trace area and host status block are one per machine: stop it first (Ctrl-C in its terminal," \
      "or $(kw_as_owner_of "$holder_pid")kill -TERM $holder_pid)." >&2
    return
  fi
  # The run.sh that took the lock has ended without its clean-up: what it
  # started still holds the lock, and its working directory is left.
  while IFS= read -r pid; do
    if [ "$pid" != "$$" ]; then
      holders+=("$pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-100))")
      sudo="${sudo:-$(kw_as_owner_of "$pid")}"
    fi
  done < <(find /proc/[0-9]*/fd -maxdepth 1 -lname "$lock" 2>/dev/null | cut -d/ -f3 | sort -un)
  echo "run.sh: a system already runs on this machine${holder:+, left by $holder}: it holds $lock." >&2
  if [ ${#holders[@]} -gt 0 ]; then
    printf '  held by pid %s\n' "${holders[@]}" >&2
  elif [ "$(id -u)" != 0 ]; then
    echo "  held by processes that $(id -un 2>/dev/null || id -u) cannot see (another user's):" \
      "sudo bash scripts/run.sh names them" >&2
  fi
  workdir="$(sed -n 's/.*, working directory \(\/tmp\/kwrun\.[A-Za-z0-9]*\), checkout .*/\1/p' <<<"$holder")"
  echo "Its trace area and host status block are one per machine: stop it first (${sudo}kill -TERM each of" \
    "them${workdir:+, then remove its working directory: ${sudo}rm -rf $workdir})." >&2
}
