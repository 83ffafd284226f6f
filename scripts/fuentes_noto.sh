#!/usr/bin/env bash
# Makes the eight Noto fonts that the core embeds (qel-pdf-core/fuentes/):
# Noto Sans and Noto Serif, regular, bold, italic and bold italic, cut down to
# the 218 characters that WinAnsi encodes, so that each adds about 20 KB to the
# executable and to every edited PDF instead of half a megabyte.
#
# Run once by hand when the fonts should change; its output is committed, and
# the build only reads it. Needs Debian's fonts-noto-core and python3-fonttools
# (apt-get install fonts-noto-core python3-fonttools). Writes ORIGEN.txt with
# the source package, the fonts' versions and the exact command, and OFL.txt
# with the fonts' copyright and licence.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
origen=/usr/share/fonts/truetype/noto
destino="$here/qel-pdf-core/fuentes"
python=/usr/bin/python3

# U+0020–007E and U+00A0–00FF, and the 27 characters of WinAnsi's 0x80–0x9F.
unicodes="U+0020-007E,U+00A0-00FF,U+20AC,U+201A,U+0192,U+201E,U+2026,U+2020,U+2021,U+02C6,U+2030,U+0160,U+2039,U+0152,U+017D,U+2018,U+2019,U+201C,U+201D,U+2022,U+2013,U+2014,U+02DC,U+2122,U+0161,U+203A,U+0153,U+017E,U+0178"
opciones=(--no-hinting --no-layout-closure --drop-tables+=DSIG,gasp)
fuentes=(NotoSans-Regular NotoSans-Bold NotoSans-Italic NotoSans-BoldItalic
         NotoSerif-Regular NotoSerif-Bold NotoSerif-Italic NotoSerif-BoldItalic)

paquete="$(dpkg-query -W -f='${Package} ${Version}' fonts-noto-core)"
fonttools="$(dpkg-query -W -f='${Package} ${Version}' python3-fonttools)"
mkdir -p "$destino"

{
  echo "Made by scripts/fuentes_noto.sh from $paquete, with $fonttools."
  echo
  echo "Command, for each font F:"
  echo "  $python -m fontTools.subset $origen/F.ttf --unicodes=\"$unicodes\" ${opciones[*]} --output-file=F.ttf"
  echo
  echo "Fonts (name ID 5 of the source):"
} >"$destino/ORIGEN.txt"

for f in "${fuentes[@]}"; do
  "$python" -m fontTools.subset "$origen/$f.ttf" --unicodes="$unicodes" "${opciones[@]}" \
    --output-file="$destino/$f.ttf"
  version="$("$python" -c 'import sys
from fontTools.ttLib import TTFont
print(TTFont(sys.argv[1])["name"].getDebugName(5))' "$origen/$f.ttf")"
  echo "  $f.ttf: $version" >>"$destino/ORIGEN.txt"
done

# The licence travels with the fonts: their copyright notices, then the OFL
# text of Debian's copyright file, with its paragraph marks made blank lines.
rutas=()
for f in "${fuentes[@]}"; do rutas+=("$origen/$f.ttf"); done
"$python" - "/usr/share/doc/fonts-noto-core/copyright" "${rutas[@]}" >"$destino/OFL.txt" <<'PY'
import sys
from fontTools.ttLib import TTFont

avisos = []
for ruta in sys.argv[2:]:
    aviso = TTFont(ruta)["name"].getDebugName(0)
    if aviso not in avisos:
        avisos.append(aviso)
print("Noto Sans and Noto Serif (regular, bold, italic, bold italic), cut down to the")
print("characters of WinAnsi, are embedded in QEL PDF.\n")
print("\n".join(avisos) + "\n")
print("This Font Software is licensed under the SIL Open Font License, Version 1.1.\n")
parrafos = open(sys.argv[1], encoding="utf-8").read().split("\n\n")
texto = next(p for p in parrafos if p.startswith("License: OFL-1.1\n PREAMBLE"))
for linea in texto.split("\n")[1:]:
    print("" if linea == " ." else linea[1:])
PY

ls -l "$destino"
