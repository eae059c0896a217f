#!/usr/bin/env bash
# Builds the Debian packages (ypk and ypk-check) the Debian way, with
# debhelper, from a copy of the tree, and checks them with lintian:
#
#   bash scripts/package.sh [OUTDIR]     (default: build/deb)
#
# With --try-in CHROOT it then installs them into that Debian system (a
# debootstrap bookworm folder with /proc, /sys and /dev mounted) and runs
# ypk-check --version, man -w ypk-check and a check of a loopback page there.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/deb
chroot_dir=""
while (($#)); do
    case "$1" in
    --try-in) chroot_dir=$2; shift 2 ;;
    *) out=$1; shift ;;
    esac
done

need=(debhelper lintian dpkg-dev)
missing=()
for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git archive --format=tar HEAD | tar -x -C "$work" --one-top-level=ypk
(cd "$work/ypk" && dpkg-buildpackage -b -us -uc -j"$(nproc)" >"$work/build.log" 2>&1) || {
    tail -40 "$work/build.log"
    exit 1
}
cp "$work"/*.deb "$out"/
ls "$out"/*.deb
lintian --fail-on error "$out"/ypk_*.deb "$out"/ypk-check_*.deb

if [ -n "$chroot_dir" ]; then
    cp "$out"/*.deb "$chroot_dir/tmp/"
    chroot "$chroot_dir" bash -euc '
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y -qq /tmp/ypk-check_*.deb /tmp/ypk_*.deb man-db python3 >/dev/null
        ypk-check --version
        man -w ypk-check
        mkdir -p /tmp/site && echo "<a href=gone.html>gone</a><a href=b.html>b</a>" > /tmp/site/index.html
        echo fine > /tmp/site/b.html
        python3 -m http.server 18765 --bind 127.0.0.1 --directory /tmp/site >/dev/null 2>&1 &
        server=$!
        sleep 1
        status=0
        ypk-check --quiet --confirm-delay 0 http://127.0.0.1:18765/index.html || status=$?
        kill "$server"
        [ "$status" = 1 ] && echo "a check of a loopback page found its broken link"'
fi
