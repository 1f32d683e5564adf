#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing.
# Quick when everything is already there: apt is only called for what is absent.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

mapfile -t wanted < <(grep -Ev '^\s*(#|$)' "$here/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

# npm comes with some Node.js builds and as Debian's own package with others.
if ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi
if ((${#missing[@]} > 0)); then
    echo "setup: installing ${missing[*]}" >&2
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The dashboard page's front-end libraries and its browser-test driver, exactly as
# the lock file gives them; again only when the installed set differs from it. They
# must run on Debian 12's own Node.js (18), the one the nodejs package installs, so the
# lock file holds no package that wants a newer one.
web="$here/../tools/tolk/serve/web"
stamp="$web/node_modules/.installed-from-lock.json"
if ! cmp -s "$web/package-lock.json" "$stamp" 2>/dev/null; then
    echo "setup: installing the dashboard's npm packages" >&2
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$web/package-lock.json" "$stamp"
fi
