#!/usr/bin/env python3
"""How many fields the image path reads right on pictures of the sample invoices.

Each one-page PDF of tests/data/samples/pdf is rendered in grey by MuPDF (mutool) at 150, 200 and
300 dpi, and at 150 dpi made photo-like with ImageMagick as tests/data/images/make_fixtures.sh
does (JPEG noise, blur, tilt, shadow, a quarter turn); `invoice_renamer_cli fields` reads every
picture and each field is compared with the samples' expected.jsonl (the printed values; the
buyer after the extractor's buyer rule; parentheses of either width alike; the remark without
blanks). The noise is seeded, so a run gives the same pictures every time.

    bench/ocr_fields.py [--cli build/release/src/cli/invoice_renamer_cli] [--jobs 6]
                        [--variants clean-200,noise] [--keep DIR] [--rows rows.tsv]
                        [--against old-rows.tsv]

Prints a Markdown table (right per field and variant, out of the samples, and the processor
time per picture of a `fields` process); --rows writes one line per picture and field (variant, file, field, right, read,
expected), which --against compares with an earlier run's: every field right there and wrong
now is listed.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAMPLES = os.path.join(ROOT, "tests", "data", "samples", "pdf")

SHADOW = ["-fx", "u*(0.3+0.7*(i/w+j/h)/2)"]
# name: (dpi, ImageMagick operations, extension)
VARIANTS = {
    "clean-150": (150, [], "png"),
    "clean-200": (200, [], "png"),
    "clean-300": (300, [], "png"),
    "noise": (150, ["-seed", "7", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "40"], "jpg"),
    "blur": (150, ["-blur", "0x1.2", "-quality", "70"], "jpg"),
    "tilt": (150, ["-background", "white", "-rotate", "3", "-quality", "75"], "jpg"),
    "shadow": (150, SHADOW + ["-quality", "70"], "jpg"),
    "rot90": (150, ["-rotate", "90", "-quality", "70"], "jpg"),
}
FIELDS = ["invoice_number", "invoice_date", "amount", "tax_amount", "total_amount",
          "seller_name", "buyer_name", "issuer", "remark"]
SHORT = {"invoice_number": "number", "invoice_date": "date", "tax_amount": "tax",
         "total_amount": "total", "seller_name": "seller", "buyer_name": "buyer"}


def expected_rows():
    rows = {}
    with open(os.path.join(SAMPLES, "expected.jsonl"), encoding="utf-8") as f:
        for line in f:
            if line.strip():
                row = json.loads(line)
                rows[row["file"][:-4]] = row
    return rows


def normal(field, value):
    value = value.replace("（", "(").replace("）", ")")
    if field == "remark":
        value = "".join(value.split())
    return value


def wanted(row, field):
    key = {"issuer": "issuer_printed", "remark": "remark_printed"}.get(field, field)
    return normal(field, row.get(key, ""))


def make_picture(work, sample, variant):
    dpi, ops, ext = VARIANTS[variant]
    page = os.path.join(work, f"{sample}-{dpi}.png")
    if not os.path.exists(page):
        subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-c", "gray", "-o", page,
                        os.path.join(SAMPLES, sample + ".pdf"), "1"],
                       check=True, stderr=subprocess.DEVNULL)
    out = os.path.join(work, variant, f"{sample}.{ext}")
    if os.path.exists(out):  # made by an earlier run into the same --keep folder
        return out
    if ops or ext != "png":
        subprocess.run(["convert", page] + ops + [out], check=True)
    else:
        os.link(page, out)
    return out


def read_fields(cli, pictures, data_home):
    """One CLI process for the pictures, and the processor time it took."""
    env = dict(os.environ, XDG_DATA_HOME=data_home)  # no recognition records kept from before
    child = subprocess.Popen([cli, "fields"] + pictures, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    records = {}
    for line in out.decode("utf-8").splitlines():
        if line.startswith("{"):
            j = json.loads(line)
            records[j["path"]] = j
    return records, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "release", "src", "cli",
                                                  "invoice_renamer_cli"))
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--variants", default=",".join(VARIANTS))
    ap.add_argument("--samples", default="", help="comma-separated sample names (default: all)")
    ap.add_argument("--keep", help="make the pictures in this folder and leave them there; "
                    "pictures already there are read as they are")
    ap.add_argument("--rows", help="write one line per picture and field here")
    ap.add_argument("--against", help="an earlier run's --rows: list what turned wrong")
    args = ap.parse_args()
    variants = [v for v in args.variants.split(",") if v]
    expected = expected_rows()
    samples = sorted(s for s in expected if os.path.exists(os.path.join(SAMPLES, s + ".pdf")))
    if args.samples:
        samples = [s for s in samples if s in args.samples.split(",")]

    work = args.keep or tempfile.mkdtemp(prefix="ocr-fields-")
    for v in variants:
        os.makedirs(os.path.join(work, v), exist_ok=True)
    jobs = [(s, v) for v in variants for s in samples]
    pictures = {}
    # Renders of one resolution are shared by the variants made from it: render those first.
    for s in samples:
        for dpi in sorted({VARIANTS[v][0] for v in variants}):
            page = os.path.join(work, f"{s}-{dpi}.png")
            if not os.path.exists(page):
                subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-c", "gray", "-o", page,
                                os.path.join(SAMPLES, s + ".pdf"), "1"],
                               check=True, stderr=subprocess.DEVNULL)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for (s, v), path in zip(jobs, pool.map(lambda j: make_picture(work, *j), jobs)):
            pictures[(s, v)] = path

    data_home = tempfile.mkdtemp(prefix="ocr-fields-data-")
    records, cpu = {}, {v: 0.0 for v in variants}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for (s, v), (got, seconds) in zip(
                pictures, pool.map(lambda p: read_fields(args.cli, [p], data_home),
                                   pictures.values())):
            records.update(got)
            cpu[v] += seconds

    rows = []
    right = {(v, f): 0 for v in variants for f in FIELDS}
    for (s, v), path in pictures.items():
        record = records.get(path, {})
        for f in FIELDS:
            got = normal(f, record.get(f, ""))
            ok = got == wanted(expected[s], f)
            right[(v, f)] += ok
            rows.append((v, s, f, int(ok), got, wanted(expected[s], f)))

    print("| variant | " + " | ".join(SHORT.get(f, f) for f in FIELDS) + " | CPU per picture |")
    print("|---|" + "---|" * (len(FIELDS) + 1))
    for v in variants:
        print(f"| {v} | " + " | ".join(str(right[(v, f)]) for f in FIELDS) +
              f" | {cpu[v] / max(1, len(samples)):.2f} s |")
    total = {f: sum(right[(v, f)] for v in variants) for f in FIELDS}
    n = len(samples) * len(variants)
    all_cpu = sum(cpu.values())
    print(f"| all ({n}) | " + " | ".join(str(total[f]) for f in FIELDS) +
          f" | {all_cpu / max(1, len(pictures)):.2f} s |")
    print(f"\n{len(pictures)} pictures of {len(samples)} samples; processor time "
          f"{all_cpu:.1f} s in all (one process per picture: decoding, the QR search, the "
          f"recogniser's model load and the reading)")

    if args.rows:
        with open(args.rows, "w", encoding="utf-8") as f:
            for r in rows:
                f.write("\t".join(str(x) for x in r) + "\n")
    if args.against:
        before = {}
        with open(args.against, encoding="utf-8") as f:
            for line in f:
                v, s, field, ok, got, want = line.rstrip("\n").split("\t")
                before[(v, s, field)] = (ok == "1", got)
        worse = better = 0
        for v, s, field, ok, got, want in rows:
            was = before.get((v, s, field))
            if was is None:
                continue
            if was[0] and not ok:
                worse += 1
                print(f"turned wrong: {v} {s} {field}: {got!r} (was right: {want!r})")
            elif ok and not was[0]:
                better += 1
        print(f"{better} fields turned right, {worse} turned wrong")
    return 0


if __name__ == "__main__":
    sys.exit(main())
