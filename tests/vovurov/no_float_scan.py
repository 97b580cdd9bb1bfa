#!/usr/bin/env python3
"""Fails when an object file or archive holds floating-point code.

usage: no_float_scan.py OBJDUMP NM FILE...

Floating-point code is any x87, MMX, SSE or AVX instruction (a mnemonic of the
x87 set, an operand in an %st, %mm, %xmm, %ymm, %zmm or %k register, or a
change of the SSE control word) and any call to a soft-float helper of the
compiler's runtime (__addsf3, __floatsidf, __fixdfsi, ...), which a compiler
emits for floats when it may not use the floating-point registers.
"""
import re
import subprocess
import sys

INSN = re.compile(r"^\s*[0-9a-f]+:\s+(?:[a-z]+\s+)*?([a-z][a-z0-9.]*)\s*(.*)$")
FLOAT_REG = re.compile(r"%(?:st\b|st\(|mm[0-7]\b|xmm|ymm|zmm|k[0-7]\b)")
X87 = re.compile(r"^f[a-z0-9]*$")
SSE_STATE = {"ldmxcsr", "stmxcsr", "vldmxcsr", "vstmxcsr", "emms", "femms"}
# Soft-float helpers: arithmetic, conversions and comparisons on sf, df, xf, tf, hf.
SOFT_FLOAT = re.compile(r"^__(?:[a-z]+)(?:sf|df|xf|tf|hf|bf)[0-9]?(?:sf|df|xf|tf|hf|bf|si|di|ti)?[0-9]?$")


def scan(objdump, nm, path):
    faults = []
    dis = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], capture_output=True, text=True)
    if dis.returncode != 0:
        sys.exit(f"no_float_scan: {objdump} failed on {path}: {dis.stderr.strip()}")
    where = path
    insns = 0
    for line in dis.stdout.splitlines():
        if line.endswith(">:"):
            where = line
            continue
        m = INSN.match(line)
        if not m:
            continue
        insns += 1
        mnemonic, operands = m.group(1), m.group(2)
        if X87.match(mnemonic) or mnemonic in SSE_STATE or FLOAT_REG.search(operands):
            faults.append(f"{where} {line.strip()}")
    undef = subprocess.run([nm, "-u", path], capture_output=True, text=True)
    if undef.returncode != 0:
        sys.exit(f"no_float_scan: {nm} failed on {path}: {undef.stderr.strip()}")
    for line in undef.stdout.splitlines():
        sym = line.split()[-1] if line.split() else ""
        if SOFT_FLOAT.match(sym):
            faults.append(f"{path}: calls the soft-float helper {sym}")
    return insns, faults


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip().splitlines()[2])
    objdump, nm, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    total, faults = 0, []
    for path in files:
        n, f = scan(objdump, nm, path)
        total += n
        faults += f
    if total == 0:
        sys.exit("no_float_scan: no instructions found: nothing was scanned")
    for f in faults[:50]:
        print(f)
    if faults:
        sys.exit(f"no_float_scan: {len(faults)} floating-point instruction(s) or call(s)")
    print(f"no_float_scan: {total} instructions, none floating point")


if __name__ == "__main__":
    main()
