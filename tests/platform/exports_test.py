#!/usr/bin/env python3
"""Checks that the program exports every function named in its module-definition
file (libcurl's curl_ functions), by reading the program's export table.

usage: exports_test.py OBJDUMP PROGRAM DEF_FILE
"""
import re
import subprocess
import sys


def main():
    objdump, program, def_file = sys.argv[1:4]
    wanted = [line.strip() for line in open(def_file) if line.strip() and line.strip() != "EXPORTS"]
    table = subprocess.run([objdump, "-p", program], stdout=subprocess.PIPE, check=True).stdout.decode()
    exported = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table, re.M))
    missing = [name for name in wanted if name not in exported]
    if not wanted or "curl_easy_init" not in wanted:
        print("the definition file names no curl_ functions")
        return 1
    if missing:
        print("not exported: " + ", ".join(missing))
        return 1
    print(f"{len(wanted)} curl_ functions exported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
