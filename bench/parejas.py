#!/usr/bin/env python3
"""Times two commands as whole processes, side by side: one warm-up run of
each, then PARES pairs run A B A B ..., every run pinned to the same CPUs
(taskset). Each pair gives the ratio A/B; the line printed holds the median
of those ratios with its spread (quartiles, lowest and highest), so a load
that comes and goes on a shared machine widens the spread instead of moving
the figure. A command with a pipe runs under bash; any other runs as is,
and one that ends in "< FILE" reads that file as its standard input, with no
shell in between.

Usage: parejas.py FILA PARES 'command A' 'command B'
Environment: QEL_BENCH_CPUS (default 0,1) names the CPUs."""

import os
import shlex
import statistics
import subprocess
import sys
import time


def argumentos(orden):
    """The command's arguments and the file it reads as standard input, if any."""
    if "|" in orden:
        return ["bash", "-c", orden], None
    partes = shlex.split(orden)
    if len(partes) > 2 and partes[-2] == "<":
        return partes[:-2], partes[-1]
    return partes, None


def correr(orden, cpus):
    args, entrada = argumentos(orden)
    with open(entrada if entrada else os.devnull, "rb") as f:
        t0 = time.perf_counter()
        r = subprocess.run(["taskset", "-c", cpus] + args, stdin=f, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        t = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit("falló %r (%d): %s" % (orden, r.returncode, r.stderr.decode(errors="replace")))
    return t


def cuartiles(valores):
    q = statistics.quantiles(valores, n=4, method="inclusive")
    return q[0], q[2]


def comparar(fila, pares, a, b, cpus):
    correr(a, cpus)
    correr(b, cpus)
    tiempos_a, tiempos_b, razones = [], [], []
    for _ in range(pares):
        ta = correr(a, cpus)
        tb = correr(b, cpus)
        tiempos_a.append(ta)
        tiempos_b.append(tb)
        razones.append(ta / tb)
    q1, q3 = cuartiles(razones)
    return ("%-44s %9.1f ms %9.1f ms   %.3f×  [cuartiles %.3f–%.3f, extremos %.3f–%.3f, %d pares]" % (
        fila, statistics.median(tiempos_a) * 1e3, statistics.median(tiempos_b) * 1e3,
        statistics.median(razones), q1, q3, min(razones), max(razones), pares))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    fila, pares, a, b = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    print(comparar(fila, pares, a, b, os.environ.get("QEL_BENCH_CPUS", "0,1")), flush=True)


if __name__ == "__main__":
    main()
