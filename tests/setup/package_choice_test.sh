#!/usr/bin/env bash
# shellcheck disable=SC2016  # the stand-ins' bodies expand when they run, not here
# What scripts/run, scripts/test and scripts/package install, on made-up machines: the real
# scripts run in a copy of the project with stand-ins on an otherwise empty PATH for apt-get,
# dpkg-query, sudo, id, npm, cmake, ctest, cpack, dpkg-buildflags, lintian and the program, which
# record how they are called. dpkg-query answers from
# the machine's list of installed packages; apt-get install adds to it.
#   package_choice_test.sh <project source folder>
set -uo pipefail

source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_packages=(cmake ninja-build pkg-config g++ qt6-base-dev qt6-websockets-dev librtmidi-dev
              libfluidsynth-dev timgm6mb-soundfont libsodium-dev libpsl-dev libdbus-1-dev)
test_packages=(clang libgtest-dev libbenchmark-dev libclang-rt-14-dev dbus-daemon xvfb xauth xdotool
               chromium nodejs npm minisign man-db dpkg-dev lintian)
# What scripts/package installs besides what scripts/run does.
package_packages=(dpkg-dev lintian)
jack_packages=(jackd1 jackd2 libjack-dev libjack-jackd2-dev)

# A machine: the project's scripts and lock file in root/, stand-ins in bin/, its installed
# packages in installed, every call of a stand-in in calls (earlier_calls: those of the case's
# earlier steps).
new_machine() {
  machine="$work/$1"
  shift
  mkdir -p "$machine/root/build/src" "$machine/root/build-release" "$machine/bin"
  cp -r "$source_dir/scripts" "$source_dir/package-lock.json" "$machine/root/"
  printf '%s\n' "$@" >"$machine/installed"
  : >"$machine/calls"
  : >"$machine/earlier_calls"
  # What the scripts use besides the stand-ins: the machine's own tools.
  local tool
  for tool in bash cat cmp cp dirname env grep mkdir mktemp rm sed tee tr; do
    ln -s "$(command -v "$tool")" "$machine/bin/$tool"
  done
  stand_in dpkg-query '
    package="${!#}"
    if grep -qx -- "$package" "$MACHINE/installed"; then printf "install ok installed"
    else echo "dpkg-query: no packages found matching $package" >&2; exit 1; fi'
  stand_in apt-get '
    echo "apt-get	${SUDO_USER:+[sudo] }$*" >>"$MACHINE/calls"
    [ "$1" = install ] || exit 0
    if [ -s "$MACHINE/conflicts" ]; then
      echo "The following packages will be REMOVED:"
      sed "s/^/  /" "$MACHINE/conflicts"
      echo "The following NEW packages will be installed:"
      echo "  ${*: -1}"
      case " $* " in
        *" --no-remove "*) echo "E: Packages need to be removed but remove is disabled." >&2
                           exit 100 ;;
      esac
    fi
    for word in "$@"; do
      case "$word" in install|-*) ;; *) echo "$word" >>"$MACHINE/installed" ;; esac
    done'
  stand_in sudo 'SUDO_USER=tester exec "$@"'
  stand_in id 'echo "${MACHINE_UID:-0}"'
  stand_in npm '
    echo "npm	$*" >>"$MACHINE/calls"
    mkdir -p node_modules'
  stand_in cmake 'echo "cmake	$*" >>"$MACHINE/calls"'
  stand_in ctest 'echo "ctest	$*" >>"$MACHINE/calls"'
  stand_in cpack '
    echo "cpack	$*" >>"$MACHINE/calls"
    : >tremolynx_1.0.0_amd64.deb'
  stand_in dpkg-buildflags 'echo "-flags-for-$2"'
  stand_in lintian '
    echo "lintian	$*" >>"$MACHINE/calls"
    exit "$(cat "$MACHINE/lintian_status" 2>/dev/null || echo 0)"'
  stand_in ../root/build/src/tremolynx 'echo "tremolynx	$*" >>"$MACHINE/calls"'
}

stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$machine/bin/$1"
  chmod +x "$machine/bin/$1"
}

# Runs one of the project's scripts on the machine; its output goes to output.
run() {
  (cd "$machine/root" && env -i HOME="$work" PATH="$machine/bin" MACHINE="$machine" \
     MACHINE_UID="${machine_uid:-0}" bash "scripts/$1" "${@:2}") >"$machine/output" 2>&1
}

# The calls so far are kept aside for the checks of the whole case; installs() and called() look
# at the next step's alone.
next_step() {
  cat "$machine/calls" >>"$machine/earlier_calls"
  : >"$machine/calls"
}

# The packages that apt-get was asked to install in this step.
installs() {
  sed -n 's/^apt-get\t\(\[sudo\] \)\{0,1\}install //p' "$machine/calls" | tr ' ' '\n' |
    grep -v '^-' | grep -v '^$'
}

failures=0
passed=0
failed=0
check() {  # check <what> <command...>
  if ! "${@:2}"; then
    echo "  not so: $1"
    failures=$((failures + 1))
  fi
}
finish_case() {  # finish_case <name>
  next_step
  # Whatever the case, apt-get only updates its lists and installs, never removing.
  check "apt-get is only asked to update and install" \
    not grep -vE $'^apt-get\t(\\[sudo\\] )?(update|install) ' <(grep '^apt-get' "$machine/earlier_calls")
  check "every apt-get install carries --no-remove" \
    not grep -vE ' --no-remove( |$)' <(grep -E $'^apt-get\t(\\[sudo\\] )?install ' "$machine/earlier_calls")
  if [ "$failures" -eq 0 ]; then
    echo "ok: $1"
    passed=$((passed + 1))
  else
    echo "FAILED: $1"
    sed 's/^/  | /' "$machine/earlier_calls" "$machine/output"
    failed=$((failed + 1))
  fi
  failures=0
}
not() { ! "$@"; }
has() { installs | grep -qx -- "$1"; }
has_none() { local p; for p in "$@"; do if has "$p"; then echo "  installed $p"; return 1; fi; done; }
has_all() { local p; for p in "$@"; do if ! has "$p"; then echo "  did not install $p"; return 1; fi; done; }
called() { grep -qE "$1" "$machine/calls"; }
said() { grep -q -- "$1" "$machine/output"; }

# A machine with none of the packages: run, then test, then test once more.
new_machine fresh
check "scripts/run succeeds" run run
check "run installs what the program needs" has_all "${run_packages[@]}" libjack-jackd2-dev
check "run installs no test package" has_none "${test_packages[@]}" jackd1 jackd2 libjack-dev
check "run leaves npm alone" not called '^npm'
check "run configures without the tests" called $'^cmake\t.*-DBUILD_TESTING=OFF'
check "run builds the program alone" called $'^cmake\t--build build .*--target tremolynx$'
check "run starts the program with --open" called $'^tremolynx\t--open$'
next_step
check "scripts/test succeeds" run test
check "test installs the test packages and Debian's default JACK" \
  has_all "${test_packages[@]}" jackd2
check "test installs nothing twice, and no other JACK" \
  has_none "${run_packages[@]}" jackd1 libjack-dev libjack-jackd2-dev
check "test installs the browser tests' npm packages" called $'^npm\tci '
check "test configures with the tests" called $'^cmake\t.*-DBUILD_TESTING=ON'
check "test runs ctest" called $'^ctest\t'
next_step
check "scripts/test succeeds once more" run test
check "a set-up machine leaves apt and npm alone" not called '^(apt-get|npm)'
check "and says so" said "setup: all packages present"
finish_case "a machine with nothing: run installs no test package, test the rest, then nothing"

# scripts/package: what the build needs and the packaging tools, no test package; a hardened
# Release build of the program alone, its package, and lintian over it, whose complaint fails it.
new_machine package
check "scripts/package succeeds" run package
check "package installs what the build needs and the packaging tools" \
  has_all "${run_packages[@]}" "${package_packages[@]}"
others=()
for p in "${test_packages[@]}"; do
  case " ${package_packages[*]} " in *" $p "*) ;; *) others+=("$p") ;; esac
done
check "package installs no test package" has_none "${others[@]}"
check "package configures a Release build without the tests, with Debian's flags" \
  called $'^cmake\t.*-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS=-flags-for-CPPFLAGS -flags-for-CXXFLAGS -DCMAKE_EXE_LINKER_FLAGS=-flags-for-LDFLAGS$'
check "package builds the program alone" called $'^cmake\t--build build-release .*--target tremolynx$'
check "package makes the package with cpack" called $'^cpack\t-G DEB$'
check "package fails on lintian's errors and warnings" \
  called $'^lintian\t--fail-on error,warning .*build-release/tremolynx_1.0.0_amd64.deb$'
next_step
echo 2 >"$machine/lintian_status"
check "scripts/package fails when lintian complains" not run package
check "it says so" said "lintian found errors or warnings"
finish_case "scripts/package installs the packaging tools, builds, packages and lints"

# An option scripts/test does not know is refused with its usage, before anything is set up.
new_machine unknown_option
check "scripts/test --tsan fails" not run test --tsan
check "it names the option" said "unknown option '--tsan'"
check "it prints the usage" said "scripts/test --thread"
check "it installs nothing" not called '^apt-get'
check "it builds nothing" not called '^cmake'
finish_case "scripts/test refuses an option it does not know"

# The machine's JACK decides: its library for the build, and a server only where none is.
# machine name | installed packages | JACK packages that scripts/test must install
jack_cases=(
  "jackd2|jackd2 libjack-jackd2-0|libjack-jackd2-dev"
  "jackd1|jackd1 libjack0|libjack-dev"
  "jackd1's library alone|libjack0|libjack-dev jackd1"
  "PipeWire's JACK|pipewire-jack|libjack-jackd2-dev"
)
for jack_case in "${jack_cases[@]}"; do
  IFS='|' read -r name present expected <<<"$jack_case"
  # shellcheck disable=SC2086
  new_machine "${name//[^a-z0-9]/_}" $present
  check "scripts/test succeeds" run test
  # shellcheck disable=SC2086
  check "test installs $expected" has_all $expected
  others=()
  for p in "${jack_packages[@]}"; do
    case " $expected " in *" $p "*) ;; *) others+=("$p") ;; esac
  done
  check "test installs no other JACK" has_none "${others[@]}"
  if [ "$present" = pipewire-jack ]; then
    check "test says the JACK server tests skip" said "the tests that start a JACK server skip"
  fi
  finish_case "a machine with $name: scripts/test installs only $expected of JACK"
done

# apt would have to remove a package: nothing is removed, the script says which and stops.
new_machine conflict
printf 'jackd1\nlibjack0\n' >"$machine/conflicts"
check "scripts/run fails" not run run
check "it names what apt would remove" said "would remove jackd1 libjack0 from this machine"
check "it says it removes nothing" said "never removes a package"
check "it builds nothing" not called '^cmake'
check "it installs nothing" not grep -q . "$machine/installed"
finish_case "a package that apt would have to remove stops the setup with its name"

# An ordinary user: apt-get runs through sudo.
machine_uid=1000
new_machine user
check "scripts/run succeeds" run run
check "apt-get ran" called '^apt-get'
check "every apt-get ran through sudo" not grep -qE $'^apt-get\t[^[]' "$machine/calls"
finish_case "an ordinary user's setup goes through sudo"
machine_uid=0

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
