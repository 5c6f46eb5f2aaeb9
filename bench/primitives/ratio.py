#!/usr/bin/env python3
"""Pairs each of our benchmarks with OpenSSL's and prints the rates and the ratio.

Usage:
  bench_primitives --benchmark_format=json [--benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true] > run.json
  ratio.py run.json
It reads bench_message's JSON the same way (messages per second instead of
MB/s). With repetitions the medians are compared.
"""
import json
import sys

# (our prefix, OpenSSL's prefix, rate field, unit, scale)
PAIRS = [
    ("digest_ours/", "digest_openssl/", "bytes_per_second", "MB/s", 1e6),
    ("cipher_ours/", "cipher_openssl/", "bytes_per_second", "MB/s", 1e6),
    ("BM_Library_", "BM_OpenSsl_", "items_per_second", "k msg/s", 1e3),
]

runs = json.load(open(sys.argv[1]))["benchmarks"]
rate = {}
for b in runs:
    if b.get("run_type") == "aggregate":
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
    else:
        name = b["name"]
    rate[name] = b

for ours_prefix, other_prefix, field, unit, scale in PAIRS:
    rows = []
    for name, b in rate.items():
        if not name.startswith(ours_prefix) or field not in b:
            continue
        other = rate.get(other_prefix + name[len(ours_prefix):])
        if other is None or field not in other:
            continue
        label = name[len(ours_prefix):]
        rows.append((label, b[field] / scale, other[field] / scale))
    if not rows:
        continue
    ours_head = f"ours {unit}"
    other_head = f"OpenSSL {unit}"
    print(f"| {'case':24} | {ours_head:>12} | {other_head:>15} | {'ratio':>5} |")
    print(f"|{'-' * 26}|{'-' * 14}|{'-' * 17}|{'-' * 7}|")
    for label, ours, other in rows:
        print(f"| {label:24} | {ours:12.1f} | {other:15.1f} | {ours / other:5.2f} |")
