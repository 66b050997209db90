#!/usr/bin/env bash
# Writes the seeds of the dbfile target (fuzz/corpus/dbfile/seed-*): database files made by the
# program itself, from a build in build/: the new pair, a current file with a few records, and
# one whose records fill a tree of two levels (netloc PLAIN stores through a node description).
#   fuzz/make_dbfile_seeds.sh [build dir (default build)]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build}/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=fuzz/corpus/dbfile
mkdir -p "$corpus" "$work/data"
{
  printf '[node]\nname = %s\ntime_scale = 0.01\n' "'\\SEED'"
  printf '[[volume]]\nname = "$DATA"\ndir = "%s/data"\n' "$work"
  printf '[self]\ncpu = 1\npin = 201\nprogram = %s\nhome_terminal = %s\n' "'\$DATA.NETLOC.NETLOC'" "'\$ZTN0.#T0'"
  printf '[[process]]\nname = "$ZTN0"\nprogram = %s\n' "'\$SYSTEM.SYS01.TELSERV'"
  printf '[[destination]]\nname = "$ZTN0"\ndevice_type = 46\n'
  for k in $(seq 0 149); do
    printf '[[destination.terminal]]\nname = "#T%d"\naddress = "10.9.%d.%d"\n' $k $((k / 100)) $((k % 100))
  done
  printf '[hosts]\n'
} >"$work/node.toml"
export NETLOC_NODE=$work/node.toml
store() { "$bin/netloc" PLAIN SPI TERMINAL "\$ZTN0.#T$1"; }
store 0
cp "$work/data/NETLOC/TERMIPA1" "$corpus/seed-new-file"
for k in 1 2 3; do store $k; done
cp "$work/data/NETLOC/TERMIPA0" "$corpus/seed-four-records"
for k in $(seq 4 149); do store $k; done
store 7  # a rewrite
cp "$work/data/NETLOC/TERMIPA0" "$corpus/seed-two-levels"
ls -l "$corpus"
