#!/usr/bin/env bash
# Installs the Debian packages Kelmora needs to build and test, skipping what
# is already there. Idempotent; runs as root (or through sudo when present).
set -euo pipefail

# Build and test tools.
required=(cmake ninja-build g++ make pkg-config googletest libgtest-dev libbenchmark-dev)
# Independent xBase readers used by the compatibility tests (they skip when absent).
peers=(python3 python3-dbf python3-dbfread libdbd-xbase-perl fp-compiler fp-units-db fp-units-fcl gdal-bin)
# A browser that shows the HTML export as users see it (headless Chromium).
peers+=(chromium)
# The desktop program: Qt 6 Widgets, and a virtual display with the tools
# that drive and photograph it where there is no screen (tests, `make run`),
# and pdftotext to read back the structure printed to PDF.
desktop=(qt6-base-dev qt6-base-dev-tools libqt6svg6 xvfb xauth xdotool imagemagick desktop-file-utils poppler-utils)
# Optional: clang for the libFuzzer build (`make fuzz`).
optional=(clang libclang-rt-14-dev)

missing=()
for p in "${required[@]}" "${peers[@]}" "${desktop[@]}" "${optional[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: missing packages (${missing[*]}) and not root; install them by hand" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Try all at once; if the set fails (a package unknown on this release),
# fall back to one by one so the essentials still arrive.
if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  for p in "${missing[@]}"; do
    $SUDO apt-get install -y -qq --no-install-recommends "$p" >/dev/null || echo "install-deps: could not install $p" >&2
  done
fi

for p in "${required[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "install-deps: required package $p is missing" >&2
    exit 1
  fi
done
