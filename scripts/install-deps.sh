#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# (The data generators in tools/ also need npm; they are run by hand only.)
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libmariadb-dev libcurl4-openssl-dev libssl-dev libsimdjson-dev libfmt-dev
  zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client
  unicode-data bzip2 curl ca-certificates python3 iproute2 procps time
  lintian prometheus systemd bsdutils   # the package check: lintian, promtool, systemd-analyze, script
  util-linux   # setpriv and prlimit: test steps run as nobody, whom a limit on processes holds
)
# The real OpenSearch node of the tests (tools/real-cluster) is built with Maven and runs on a JDK
# (17 or later); a machine that has both already keeps its own.
command -v mvn >/dev/null 2>&1 || packages+=(maven)
javac -version 2>&1 | grep -Eq '^javac (1[7-9]|[2-9][0-9])' || packages+=(openjdk-17-jdk-headless)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
