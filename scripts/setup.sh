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
  # digital signatures; the XMP metadata read as RDF when a signature is verified
  libssl-dev libcurl4-openssl-dev openssl libexpat1-dev
  # Unicode character properties for reading and editing page text
  libicu-dev
  # TIFF pages for photos to PDF and signature images; large PNG pages read row by row
  libtiff-dev libpng-dev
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
  # scans of every image kind for covers over images: Ghostscript's pages and
  # stencil masks, OpenJPEG's JPEG 2000, tiff2pdf's CCITT, cairo's soft masks
  ghostscript libopenjp2-tools libtiff-tools python3-cairo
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
  # more producers for covers: pdflatex and lualatex (OpenType fonts through
  # fontspec), Chromium's printing, cairo, and Tesseract's OCR layer over a scan
  texlive-latex-base texlive-luatex chromium python3-cairo tesseract-ocr tesseract-ocr-eng
  # a real mouse click in the window under test (X's test extension)
  libxtst6
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# One line for each stage that has something to do.
etapa() {
  echo "QEL PDF: $*" >&2
}

# The list and the system's package database as they were when everything
# was last found installed: while neither changed, nothing is asked of dpkg.
stamp_paquetes="$here/ui/node_modules/.qel-paquetes.sha256"
estado_paquetes="$({ printf '%s\n' "${packages[@]}"; stat -c '%Y %s' /var/lib/dpkg/status; } | sha256sum | cut -d' ' -f1)"

missing=()
if [ "$(cat "$stamp_paquetes" 2>/dev/null)" != "$estado_paquetes" ]; then
  # One query for the whole list: asking package by package takes seconds.
  declare -A installed=()
  while read -r name status; do
    [ "$status" = ii ] && installed["$name"]=1
  done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
  for p in "${packages[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
  fi
fi

# Another package manager may hold the package database: unattended upgrades
# on a fresh desktop, a software centre, another terminal. apt would fail at
# once; instead wait for it, say so, and give up after a few minutes.
espera_apt_s="${QEL_ESPERA_APT_S:-300}"
locks_apt=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# The pid of a live process, other than this one, holding one of those locks.
# /proc/locks, which every user may read, names each lock by device and inode.
quien_bloquea() {
  local claves=() f ma mi ino n c pid clave
  for f in "${locks_apt[@]}"; do
    [ -e "$f" ] || continue
    read -r ma mi ino < <(stat -L -c '%Hd %Ld %i' "$f")
    claves+=("$(printf '%02x:%02x:%s' "$ma" "$mi" "$ino")")
  done
  while read -r -a c; do
    # A process waiting for a lock is listed under its holder with "->".
    [ "${c[1]:-}" = "->" ] && continue
    pid="${c[4]:-}" clave="${c[5]:-}"
    for n in "${claves[@]}"; do
      if [ "$clave" = "$n" ] && [ "$pid" != "$$" ] && [ -d "/proc/$pid" ]; then
        echo "$pid"
        return 0
      fi
    done
  done </proc/locks
  return 1
}

esperar_apt() {
  local pid nombre limite=$((SECONDS + espera_apt_s)) dicho=""
  while pid="$(quien_bloquea)"; do
    nombre="$(cat "/proc/$pid/comm" 2>/dev/null || echo "?")"
    if [ "$SECONDS" -ge "$limite" ]; then
      echo "Another package manager ($nombre, process $pid) has kept the package database busy for" \
        "$((espera_apt_s / 60)) minutes, so nothing was installed. Run this again once it has finished." >&2
      exit 1
    fi
    if [ -z "$dicho" ]; then
      echo "Waiting for another package manager ($nombre, process $pid) to finish with the package" \
        "database (at most $((espera_apt_s / 60)) minutes)..." >&2
      dicho=1
    fi
    sleep 2
  done
  [ -z "$dicho" ] || echo "The package database is free; installing." >&2
}

if [ "${#missing[@]}" -gt 0 ]; then
  etapa "installing ${#missing[@]} Debian packages the program builds, runs and is tested with" \
    "(on a fresh system about 2 GB to download; usually a few minutes, more on a slow network)..."
  export DEBIAN_FRONTEND=noninteractive
  # apt's own wait covers a lock taken between the check and the call.
  esperar_apt
  as_root apt-get -o DPkg::Lock::Timeout=60 update
  esperar_apt
  as_root apt-get -o DPkg::Lock::Timeout=60 install -y --no-install-recommends "${missing[@]}"
fi

# npm ci deletes node_modules and installs it again every time: it runs only
# when the lockfile differs from the one node_modules was installed from.
if [ -f "$here/ui/package-lock.json" ]; then
  stamp="$here/ui/node_modules/.qel-lockfile.sha256"
  want="$(sha256sum "$here/ui/package-lock.json" | cut -d' ' -f1)"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    etapa "installing the page's npm packages into ui/node_modules, from the lockfile (under a minute)..."
    # npm's advice that asks for nothing here stays out: funding, audits, a
    # newer npm. package.json's allowScripts says which install scripts run,
    # so that npm lists none as waiting for review: esbuild's only checks the
    # binary its platform package has already brought.
    (cd "$here/ui" && npm ci --no-audit --no-fund --update-notifier=false)
    printf '%s\n' "$want" >"$stamp"
  fi
fi

# Everything is installed now: the database's state after any install above.
if [ -d "$here/ui/node_modules" ]; then
  { printf '%s\n' "${packages[@]}"; stat -c '%Y %s' /var/lib/dpkg/status; } | sha256sum | cut -d' ' -f1 >"$stamp_paquetes"
fi
