#!/usr/bin/env python3
"""Pairs each of our benchmarks with OpenSSL's and prints MB/s and the ratio.

Usage: bench_primitives --benchmark_format=json > run.json; ratio.py run.json
"""
import json
import sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
rate = {b["name"]: b["bytes_per_second"] / 1e6 for b in runs if "bytes_per_second" in b}
print(f"{'case':32} {'ours MB/s':>10} {'OpenSSL MB/s':>13} {'ratio':>6}")
for name, ours in rate.items():
    if not name.startswith(("digest_ours/", "cipher_ours/")):
        continue
    other = name.replace("_ours/", "_openssl/")
    if other in rate:
        label = name.split("/", 1)[1]
        print(f"{label:32} {ours:10.1f} {rate[other]:13.1f} {ours / rate[other]:6.2f}")
