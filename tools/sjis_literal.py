#!/usr/bin/env python3
"""Print a UTF-8 text as a C string literal of its code page 932 bytes.

Every byte is written as a hex escape so that no following character can
extend an escape; used when adding or changing a user-visible text.
"""
import sys

for text in sys.argv[1:]:
    data = text.encode("cp932")
    print('"' + "".join("\\x%02X" % b for b in data) + '"  /* ' + text + " */")
