#!/usr/bin/env python3
"""The bag-of-words tokenizer and ranking written from Unicode categories alone (unicodedata), as an
independent reference: prints each description's tokens (one JSON array per line) with --tokens, or
times tokenizing and ranking the descriptions of a --dump file with --time."""
import json
import sys
import time
import unicodedata

PUNCTUATION = {"Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po"}


def is_separator(ch):
    return ch == "\t" or unicodedata.category(ch) == "Zs" or unicodedata.category(ch) in PUNCTUATION


def tokenize(text):
    tokens, current = [], []
    for ch in text.lower():
        if is_separator(ch):
            if current:
                tokens.append("".join(current))
            current = []
        else:
            current.append(ch)
    if current:
        tokens.append("".join(current))
    return tokens


def rank(candidates, query, top_k):
    q = set(tokenize(query))
    records = []
    for i, text in enumerate(candidates):
        a = set(tokenize(text))
        shared = len(a & q)
        union = len(a | q)
        first = shared / len(q) if q else float("nan")
        second = shared / union if union else float("nan")
        records.append((text, (first, second), i))
    # The ranking order holds no NaN here (the query has words), so a key sort is the same order.
    records.sort(key=lambda r: (-r[1][0], -r[1][1]))
    return records[:top_k]


def main():
    mode, path = sys.argv[1], sys.argv[2]
    data = json.load(open(path, encoding="utf-8"))
    if mode == "--tokens":
        for text in data["descriptions"]:
            print(json.dumps(tokenize(text), ensure_ascii=False))
    elif mode == "--time":
        runs = []
        for _ in range(int(sys.argv[3]) if len(sys.argv) > 3 else 15):
            start = time.perf_counter()
            rank(data["descriptions"], data["query"], 10)
            runs.append((time.perf_counter() - start) * 1000)
        runs.sort()
        print(f"{runs[len(runs) // 2]:.2f}")


main()
