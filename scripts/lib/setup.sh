# Installs what a fresh Debian 12 machine lacks for building and testing.
# Sourced by scripts/test and scripts/demo.

KELMORA_APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev zstd libbrotli-dev
  libdivsufsort-dev
  libgtest-dev libgmock-dev googletest
  python3 curl wget unzip zip libarchive-tools nginx p7zip-full locales
  hyperfine openssl e2fsprogs time
  chromium
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  xvfb xauth xdotool imagemagick
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  nsis osslsigncode
  makeself desktop-file-utils appstream dpkg-dev
)

# The page's browser tests run on node; a newer node may already be installed
# outside apt, so Debian's is added only when there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  KELMORA_APT_PACKAGES+=(nodejs npm)
fi

kelmora_as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

kelmora_setup() {
  local missing=()
  local pkg
  for pkg in "${KELMORA_APT_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    kelmora_as_root apt-get update -qq &&
      kelmora_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Installs the npm packages of the page's browser tests from their lock file.
kelmora_page_test_packages() {
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
}

kelmora_build() {
  local preset="${1:-default}"
  # && rather than set -e: a caller may run this where set -e does not hold.
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"
}
