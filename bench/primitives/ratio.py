#!/usr/bin/env python3
"""Pairs each of our benchmarks with OpenSSL's and prints MB/s and the ratio.

Usage:
  bench_primitives --benchmark_format=json [--benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true] > run.json
  ratio.py run.json
With repetitions the medians are compared.
"""
import json
import sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
rate = {}
for b in runs:
    if "bytes_per_second" not in b:
        continue
    if b.get("run_type") == "aggregate":
        if b.get("aggregate_name") != "median":
            continue
        rate[b["run_name"]] = b["bytes_per_second"] / 1e6
    else:
        rate[b["name"]] = b["bytes_per_second"] / 1e6

print(f"| {'case':24} | {'ours MB/s':>9} | {'OpenSSL MB/s':>12} | {'ratio':>5} |")
print(f"|{'-' * 26}|{'-' * 11}|{'-' * 14}|{'-' * 7}|")
for name, ours in rate.items():
    if not name.startswith(("digest_ours/", "cipher_ours/")):
        continue
    other = name.replace("_ours/", "_openssl/")
    if other in rate:
        label = name.split("/", 1)[1]
        print(f"| {label:24} | {ours:9.1f} | {rate[other]:12.1f} | {ours / rate[other]:5.2f} |")
