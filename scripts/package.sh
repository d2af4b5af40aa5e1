#!/usr/bin/env bash
# Builds the Debian packages (veltrano, veltrano-data, libveltrano1, libveltrano-dev) with
# dpkg-buildpackage and puts them, with their .changes and .buildinfo, into dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
version=$(dpkg-parsechangelog -S Version)
rm -rf dist && mkdir -p dist
dpkg-buildpackage -b -uc -us
# dpkg-buildpackage writes beside the source tree.
for f in ../veltrano_"$version"_*.changes ../veltrano_"$version"_*.buildinfo ../*_"$version"_*.deb; do
  [ -e "$f" ] && mv -f "$f" dist/
done
ls -l dist
