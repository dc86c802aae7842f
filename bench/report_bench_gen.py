#!/usr/bin/python3
"""Writes vorn JSON reports for the vorn-report benchmark to standard output.

    report_bench_gen.py many N       N records, 20 distinct outputs, every outcome
    report_bench_gen.py big N SIZE   N records whose outputs are the same SIZE bytes

Records are written in pieces as they are made, so the big case never holds more than one
output in memory.
"""
import sys

OUT = sys.stdout.buffer
T0 = 1_800_000_000


def stamp(t):
    import time
    whole = int(t)
    frac = f"{t - whole:.9f}"[2:].rstrip("0")
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole)) + ("." + frac if frac else "") + "Z"


def record(i, address, success, code, result, start, connect, end):
    return (f'{{"id":{i},"address":"{address}","success":{"true" if success else "false"},'
            f'"exit_code":{code},"result":{result},"start_time":"{stamp(start)}",'
            f'"connect_time":"{connect}","end_time":"{stamp(end)}"}}').encode()


def many(n):
    outcomes = [(True, 0)] * 14 + [(False, 1), (False, -1), (False, -3), (False, -4),
                                   (False, -2), (False, 2)]
    outputs = ['"' + f"Linux 6.1.0-{k} #1 SMP x86_64\\nload average: 0.{k:02d}" + '"'
               for k in range(20)]
    OUT.write(b"[")
    for i in range(n):
        success, code = outcomes[i % len(outcomes)]
        address = f"10.{i // 65536}.{i // 256 % 256}.{i % 256}:22" if i % 2 else \
            f"web{i:06d}.example.com"
        start = T0 + i * 0.001
        connect = "0001-01-01T00:00:00Z" if code == -3 else stamp(start + 0.2)
        if i:
            OUT.write(b",")
        OUT.write(record(i + 1, address, success, code, outputs[i % 20], start, connect,
                         start + 0.5 + (i % 7) * 0.1))
    OUT.write(b"]\n")


def big(n, size):
    body = ("x" * 63 + "\\n") * (size // 65)
    result = ('"' + body + '"').encode()
    OUT.write(b"[")
    for i in range(n):
        start = T0 + i * 0.01
        head = record(i + 1, f"host{i:04d}:22", True, 0, "@", start, stamp(start + 0.2),
                      start + 1.0)
        pre, post = head.split(b"@")
        OUT.write((b"," if i else b"") + pre)
        OUT.write(result)
        OUT.write(post)
    OUT.write(b"]\n")


if __name__ == "__main__":
    if sys.argv[1] == "many":
        many(int(sys.argv[2]))
    else:
        big(int(sys.argv[2]), int(sys.argv[3]))
