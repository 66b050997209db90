#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Safe to run again.
set -euo pipefail
pkgs=(cmake g++ make pkg-config liblmdb-dev lmdb-utils libtomlplusplus-dev libgtest-dev libgmock-dev
      libbenchmark-dev clang libclang-rt-14-dev hyperfine tmux openssh-server openssh-client
      man-db groff-base dpkg-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# The live node's tests start an sshd of their own on the loopback; sshd needs its privilege
# separation directory, which the package makes only where its service is started.
if [ "$(id -u)" -eq 0 ]; then mkdir -p /run/sshd && chmod 0755 /run/sshd; fi
