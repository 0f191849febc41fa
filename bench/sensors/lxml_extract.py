#!/usr/bin/python3
# lxml_extract.py PAGE [REPEAT]: the public-tool side of bench_sensors_html. Parses the page with
# lxml, selects the same 14-selector list with cssselect, and builds for each element the same
# unique selector (id, else tag with classes and :nth-of-type below the parent's selector) and its
# whitespace-normalised text. Prints "lxml: N elements, parse P ms, query Q ms, extract E ms"
# (medians over REPEAT runs).
import statistics
import sys
import time

import lxml.html
from lxml.cssselect import CSSSelector

SELECTORS = ('a, button, input, select, textarea, [onclick], [role="button"], [href], [class*="button"], '
             '[class*="btn"], [class*="click"], [class*="link"], [style*="cursor: pointer"], [class*="-link-"]')


def unique_selector(element):
    element_id = element.get('id')
    if element_id:
        return '#' + element_id
    tag = element.tag.lower()
    part = tag
    classes = (element.get('class') or '').split()
    if classes:
        part += '.' + '.'.join(classes)
    parent = element.getparent()
    if parent is None:
        return part
    same = [child for child in parent if isinstance(child.tag, str) and child.tag.lower() == tag]
    if len(same) > 1:
        part += ':nth-of-type(%d)' % (same.index(element) + 1)
    return unique_selector(parent) + ' > ' + part


def main():
    html = open(sys.argv[1], encoding='utf-8').read()
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    select = CSSSelector(SELECTORS)
    parse, query, extract = [], [], []
    count = 0
    for _ in range(repeat):
        start = time.perf_counter()
        document = lxml.html.document_fromstring(html)
        parsed = time.perf_counter()
        elements = select(document)
        queried = time.perf_counter()
        rows = [(unique_selector(e), ' '.join(e.text_content().split())) for e in elements]
        done = time.perf_counter()
        count = len(rows)
        parse.append((parsed - start) * 1000)
        query.append((queried - parsed) * 1000)
        extract.append((done - start) * 1000)
    print('lxml: %d elements, parse %.1f ms, query %.1f ms, extract %.1f ms' %
          (count, statistics.median(parse), statistics.median(query), statistics.median(extract)))


if __name__ == '__main__':
    main()
