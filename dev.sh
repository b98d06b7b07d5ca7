#!/usr/bin/env bash
# Set-up, build and run or test Brelvana on Debian 12.
#   ./dev.sh run [ARGS...]   install what is missing, build, start build/brelvana
#   ./dev.sh package         install what is missing, build the Debian source
#                            package and its binary packages twice from this
#                            commit (build-deb/), compare the two, check them
#                            with lintian, and (as root) install, chat through
#                            and purge them
#   ./dev.sh test            install what is missing, build, run every test, then
#                            again under ASan+UBSan (build-asan/), then a short
#                            fuzzing run (build-fuzz/, clang), then the
#                            packages as "package" does; every build of it
#                            treats compiler warnings as errors
#   ./dev.sh test --quick    the same, but only the plain build and its tests
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

# The build's packages are debian/control's Build-Depends (the tests' ones
# included), less debhelper, which only the package build needs.
build_depends() {
    awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, "") }
         on && /^[^ \t]/ && !/^Build-Depends:/ { on = 0 }
         on { print }' debian/control | tr ',' '\n' |
        sed -e 's/([^)]*)//g' -e 's/<[^>]*>//g' -e 's/\[[^]]*\]//g' -e 's/|.*//' -e 's/[[:space:]]//g' |
        grep -v -e '^$' -e '^debhelper-compat$'
}
mapfile -t PACKAGES < <(build_depends)
PACKAGES+=(g++)
# systemd: systemd-socket-activate and systemd-analyze for the service
# tests; man-db: systemd-analyze verify looks up the units' man page.
# The discovery test runs its own system bus and Avahi daemon in a network
# namespace of its own (unshare, ip), and lists services with avahi-browse.
# weston (headless) and qt6-wayland: the windows under a Wayland session;
# desktop-file-utils checks the desktop entry. openssl (s_client, x509)
# and ncat (--ssl) are the TLS test's peers; testssl.sh audits its port.
TEST_PACKAGES=(netcat-openbsd clang libclang-rt-14-dev systemd man-db appstream
               avahi-daemon dbus iproute2 avahi-utils util-linux
               weston qt6-wayland desktop-file-utils chromium chromium-driver
               gnome-keyring openssl ncat testssl.sh)
PACKAGE_PACKAGES=(debhelper dpkg-dev lintian git)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" --parallel
}

# Short runs of the libFuzzer targets: the decode and relay path, and the
# room itself with peers that have no socket. They need clang, so they have
# a build directory of their own.
fuzz() {
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
          -DBRELVANA_FUZZ=ON -DBUILD_TESTING=OFF -DBRELVANA_WERROR=ON >/dev/null
    cmake --build build-fuzz --target fuzz_relay fuzz_room fuzz_telnet
    local target
    for target in fuzz_relay fuzz_room fuzz_telnet; do
        mkdir -p "build-fuzz/corpus-$target"
        if ! "build-fuzz/fuzz/$target" -runs=200000 -max_len=4096 -seed=1 "build-fuzz/corpus-$target" \
                >"build-fuzz/$target.log" 2>&1; then
            tail -40 "build-fuzz/$target.log"
            echo "$target failed (whole output: build-fuzz/$target.log)" >&2
            return 1
        fi
        echo "$target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "build-fuzz/$target.log"), no failure"
    done
}

jobs=$(nproc)
case "${1:-}" in
run)
    shift
    install_missing "${PACKAGES[@]}"
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build --target brelvana
    exec build/brelvana "$@"
    ;;
package)
    install_missing "${PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    exec packaging/build-packages build-deb
    ;;
test)
    quick=false
    case "${2:-}" in
    "") ;;
    --quick) quick=true ;;
    *) echo "usage: $0 test [--quick]" >&2; exit 2 ;;
    esac
    install_missing "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build build -DBRELVANA_WERROR=ON
    QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs"
    "$quick" && exit 0
    # The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
    build build-asan -DBRELVANA_SANITIZE=ON -DBRELVANA_WERROR=ON
    QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j "$jobs"
    fuzz
    install_missing "${PACKAGE_PACKAGES[@]}"
    packaging/build-packages build-deb
    ;;
*)
    echo "usage: $0 run [ARGS...] | test [--quick] | package" >&2
    exit 2
    ;;
esac
