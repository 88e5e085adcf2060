#!/usr/bin/env bash
# Makes the photo and scan fixtures from the sample PDFs: each page rendered in grey by MuPDF
# (mutool, Debian's mupdf-tools), then turned, tilted, blurred, shadowed, crumpled or shrunk into
# a large photo with ImageMagick (Debian's imagemagick), and saved as JPEG, PNG, TIFF or BMP; two
# go into a text-less PDF and a picture-only OFD. Writes expected.jsonl beside them: the values
# the QR code gives (number, date, and the total or the amount by the invoice's type), from the
# samples' expected.jsonl. Run from anywhere; the output is committed. Given fixture names
# (make_fixtures.sh exif-6.jpg ...), makes only those and leaves the others as they are: the
# noise ImageMagick adds differs from run to run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
samples="$here/../samples/pdf"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$here"
only=" $* "
wanted() { [ -z "${only// /}" ] || [[ "$only" == *" $1 "* ]]; }
if [ -z "${only// /}" ]; then
    rm -f ./*.jpg ./*.png ./*.tif ./*.bmp ./*.pdf ./*.ofd expected.jsonl
fi

render() { # sample dpi -> $work/<sample>.png
    mutool draw -q -r "$2" -c gray -o "$work/$1.png" "$samples/$1.pdf" 1 2>/dev/null
}

# fixture name, sample, dpi, ImageMagick operations... A page made in $work for a PDF or OFD
# is named by $as, the fixture it goes into.
make() {
    local out="$1" sample="$2" dpi="$3" name="${as:-$(basename "$1")}"
    shift 3
    wanted "$name" || return 0
    [ -f "$work/$sample-$dpi.png" ] || { render "$sample" "$dpi"; mv "$work/$sample.png" "$work/$sample-$dpi.png"; }
    convert "$work/$sample-$dpi.png" "$@" "$out"
    touch expected.jsonl
    grep -v "^{\"file\": \"$name\"" expected.jsonl >"$work/expected" || true
    mv "$work/expected" expected.jsonl
    python3 - "$samples/expected.jsonl" "$sample" "$name" >>expected.jsonl <<'PY'
import json, sys
rows = {json.loads(l)["file"]: json.loads(l) for l in open(sys.argv[1]) if l.strip()}
row = rows[sys.argv[2] + ".pdf"]
# The code carries the total on digital and railway invoices, the amount without tax on older ones.
total = not sys.argv[2].startswith("old-") and not sys.argv[2].startswith("other-")
print(json.dumps({"file": sys.argv[3], "source": sys.argv[2] + ".pdf",
                  "invoice_number": row["invoice_number"], "invoice_date": row["invoice_date"],
                  ("total_amount" if total else "amount"): row["total_amount" if total else "amount"]},
                 ensure_ascii=False))
PY
}

# A JPEG given the Exif orientation tag a phone writes (1 to 8), which says how the picture as
# stored is to be turned, and for some front cameras mirrored, to be seen as taken.
exif() {
    wanted "$1" || return 0
    python3 - "$1" "$2" <<'PY'
import struct, sys
path, value = sys.argv[1], int(sys.argv[2])
jpeg = open(path, "rb").read()
assert jpeg[:2] == b"\xff\xd8"
# A big-endian TIFF block with one entry: Orientation (0x0112), a SHORT.
tiff = b"MM\x00\x2a" + struct.pack(">IH", 8, 1) + struct.pack(">HHIHH", 0x0112, 3, 1, value, 0)
app1 = b"Exif\x00\x00" + tiff + struct.pack(">I", 0)
open(path, "wb").write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:])
PY
}

# A shadow falling from the top left corner.
shadow='-fx u*(0.3+0.7*(i/w+j/h)/2)'

make rot90.jpg digital-normal-wuhan-sinopec-b 150 -rotate 90 -quality 70
make rot180.png old-normal-chengdu-jd 120 -rotate 180
make rot270-tilt.jpg railway-wuxidong-suzhoubei 150 -background white -rotate 267 -quality 75
make tilt-blur.jpg digital-special-beijing-feitianxia-air 150 -background white -rotate 4 -blur 0x1.2 -quality 70
make shadow.jpg old-normal-guiyang-restaurant 150 $shadow -quality 70
make noise.jpg digital-normal-shanghai-xingqizhi-ride 150 -attenuate 0.4 +noise Gaussian -quality 40
make crumpled.jpg old-normal-nanjing-didi-a 150 -background white -wave 6x500 -rotate 2 $shadow -quality 65
make scan.tif digital-normal-shenzhen-huichailv 150 -compress zip
make screenshot.bmp old-normal-wuhan-sinopec-a 90 -rotate 90
# A 12-megapixel phone photo: the page small on a grey desk, turned and tilted.
make photo-12mp.jpg digital-special-wuxi-hotel-kangxi-a 110 -background white -rotate 93 \
    -bordercolor white -border 20 \( -size 4000x3000 gradient:gray45-gray70 \) +swap \
    -gravity center -geometry +600+200 -composite -attenuate 0.2 +noise Gaussian -quality 45
# Phone photos stored as the sensor took them, with the Exif tag that shows them upright: turned
# a quarter (the phone held upright, tag 6), and mirrored across the diagonal (tag 5).
make exif-6.jpg old-normal-chengdu-ebyte 150 -rotate -90 -quality 70
exif exif-6.jpg 6
make exif-5-mirrored.jpg old-normal-shenzhen-restaurant 150 -transpose -quality 70
exif exif-5-mirrored.jpg 5
# A scan saved as PDF with no text, and a picture-only OFD.
as=scan-only.pdf make "$work/scan-page.jpg" old-normal-tianjin-didi-a 150 -rotate 90 -quality 70
wanted scan-only.pdf && python3 - "$work/scan-page.jpg" scan-only.pdf <<'PY'
import subprocess, sys
jpeg = open(sys.argv[1], "rb").read()
w, h = map(int, subprocess.check_output(["identify", "-format", "%w %h", sys.argv[1]]).split())
pw, ph = w * 72 // 150, h * 72 // 150 # drawn at 150 dpi
draw = b"q %d 0 0 %d 0 0 cm /I Do Q" % (pw, ph)
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /I 5 0 R >> >> /Contents 4 0 R >>" % (pw, ph),
           b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream",
           b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (w, h, len(jpeg)) + jpeg + b"\nendstream"]
pdf, offsets = b"%PDF-1.4\n", []
for i, o in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[2], "wb").write(pdf)
PY
as=picture-only.ofd make "$work/ofd-page.jpg" digital-normal-shenzhen-pingan-person-a 150 -rotate 180 -quality 70
wanted picture-only.ofd && python3 - "$work/ofd-page.jpg" picture-only.ofd <<'PY'
import sys, zipfile
page = open(sys.argv[1], "rb").read()
ofd = """<?xml version="1.0" encoding="UTF-8"?><ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016" Version="1.1" DocType="OFD"><ofd:DocBody><ofd:DocInfo><ofd:DocID>scan</ofd:DocID></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>"""
doc = """<?xml version="1.0" encoding="UTF-8"?><ofd:Document xmlns:ofd="http://www.ofdspec.org/2016"><ofd:CommonData><ofd:PageArea><ofd:PhysicalBox>0 0 210 140</ofd:PhysicalBox></ofd:PageArea><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes></ofd:CommonData><ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages></ofd:Document>"""
res = """<?xml version="1.0" encoding="UTF-8"?><ofd:Res xmlns:ofd="http://www.ofdspec.org/2016" BaseLoc="Res"><ofd:MultiMedias><ofd:MultiMedia ID="2" Type="Image"><ofd:MediaFile>page.jpg</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias></ofd:Res>"""
content = """<?xml version="1.0" encoding="UTF-8"?><ofd:Page xmlns:ofd="http://www.ofdspec.org/2016"><ofd:Content><ofd:Layer ID="3"><ofd:ImageObject ID="4" ResourceID="2" Boundary="0 0 210 140" CTM="210 0 0 140 0 0"/></ofd:Layer></ofd:Content></ofd:Page>"""
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("OFD.xml", ofd)
    z.writestr("Doc_0/Document.xml", doc)
    z.writestr("Doc_0/DocumentRes.xml", res)
    z.writestr("Doc_0/Pages/Page_0/Content.xml", content)
    z.writestr("Doc_0/Res/page.jpg", page)
PY
ls -l "$here" | awk 'NR>1 {print $5, $9}'
