#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with, and the
# page's npm packages from the lockfile. Safe to run again: apt installs only
# what is missing, npm only when the lockfile changed. Needs root for apt (or
# sudo).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain
  build-essential g++ cmake pkg-config git python3 ca-certificates xz-utils clang-format
  # document core: MuPDF and what its static archive links against
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libharfbuzz-dev libjpeg-dev zlib1g-dev libfreetype-dev
  # JSON, formatting, compression
  nlohmann-json3-dev libfmt-dev libbrotli-dev brotli
  # page images
  libdeflate-dev
  # digital signatures
  libssl-dev libcurl4-openssl-dev openssl
  # Unicode character properties for reading and editing page text
  libicu-dev
  # signers: the user's NSS database, the PKCS#11 header; a real token and NSS tools for the tests
  libnss3-dev libp11-kit-dev libnss3-tools softhsm2 opensc
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # HEIC photos (the helper program)
  libheif-dev
  # the updater's signatures (minisign: the tests' signing tool)
  libsodium-dev minisign
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # independent checks and fixtures
  qpdf poppler-utils mupdf-tools imagemagick
  # a real multi-page document for the editing round trip (the gnuplot manual)
  gnuplot-doc
  # OCSP answers made with the responder's clock moved
  faketime
  # font tables read independently of MuPDF
  python3-fonttools
  # photos and office documents to PDF: references and fixtures
  img2pdf libheif-examples libxml2-utils gnupg gpgv
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # independent checks of the exports: JPEG decoding, ZIP
  libjpeg-turbo-progs unzip
  # the real window under test, and the page in a browser
  xvfb xauth webkit2gtk-driver chromium dbus-x11 dbus-daemon at-spi2-core fonts-dejavu-core
  # real producers of the pages covers are tried on: groff through Ghostscript,
  # xelatex (the smallest TeX that sets a LaTeX document), reportlab
  groff-base ghostscript texlive-xetex python3-reportlab
  # the metric look-alikes of the standard PDF fonts, which the editing layer names
  fonts-liberation2
  # text read and rewritten as other producers draw it: groff and enscript through
  # Ghostscript, and LibreOffice paragraphs in Hebrew and Arabic (Noto's fonts)
  groff ghostscript enscript fonts-noto-core
  # a real mouse click in the window under test (X's test extension)
  libxtst6
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# One query for the whole list: asking package by package takes seconds.
declare -A installed=()
while read -r name status; do
  [ "$status" = ii ] && installed["$name"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update
  as_root apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm ci deletes node_modules and installs it again every time: it runs only
# when the lockfile differs from the one node_modules was installed from.
if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.qel-lockfile.sha256"
  want="$(sha256sum "$here/ui/package-lock.json" | cut -d' ' -f1)"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    (cd "$here/ui" && npm ci --no-audit --no-fund)
    printf '%s\n' "$want" >"$stamp"
  fi
fi
