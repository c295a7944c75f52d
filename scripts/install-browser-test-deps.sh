#!/usr/bin/env bash
# Installs the npm package the browser test drives Chromium with, into the folder given
# (default build/test/node). Does nothing when it is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build/test/node}"
version="23.11.1" # the last line that still runs on Debian 12's Node.js 18
if [ -f "$dir/node_modules/puppeteer-core/package.json" ] &&
   grep -q "\"version\": \"$version\"" "$dir/node_modules/puppeteer-core/package.json"; then
  exit 0
fi
mkdir -p "$dir"
[ -f "$dir/package.json" ] || echo '{"name":"orelo-browser-test","private":true}' > "$dir/package.json"
# On failure npm's own words stay in install-failure.txt, for the browser test to say why it cannot run.
failure="$dir/install-failure.txt"
rm -f "$failure"
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
if ! npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error --fetch-retries=1 \
     "puppeteer-core@$version" 2> "$errors"; then
  cat "$errors" >&2
  { echo "npm install puppeteer-core@$version failed:"; cat "$errors"; } > "$failure"
  exit 1
fi
cat "$errors" >&2
