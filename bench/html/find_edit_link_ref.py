#!/usr/bin/python3
"""The reference for html_bench: find_edit_link's query with html5-parser and lxml's cssselect.

    find_edit_link_ref.py PAGE REPEATS

Prints one line: seconds per run (median), peak resident growth in bytes over the loaded page, the href.
"""
import statistics
import sys
import time

import html5_parser
from lxml.cssselect import CSSSelector

SELECTOR = CSSSelector("a.btn.btn-info.btn-xs.m-bot5", translator="html")
LABEL = "编辑"


def rss_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def find_edit_link(page):
    doc = html5_parser.parse(page, treebuilder="lxml")
    for link in SELECTOR(doc):
        # Each text node below the link on its own: the link's text, then every descendant's text and tail.
        for text in link.itertext():
            if text.strip() == LABEL:
                href = link.get("href")
                if href is not None:
                    return href
                break
    return None


def main():
    with open(sys.argv[1], "rb") as f:
        page = f.read()
    repeats = int(sys.argv[2])
    baseline = rss_kib("VmRSS")
    times = []
    found = None
    for _ in range(repeats):
        start = time.perf_counter()
        found = find_edit_link(page)
        times.append(time.perf_counter() - start)
    growth = max(0, rss_kib("VmHWM") - baseline) * 1024
    print(f"{statistics.median(times):.6f} {growth} {found}")


main()
