#!/usr/bin/env python3
"""A stand-in map-download service on 127.0.0.1 for the URL download tests.

Prints "PORT n" once listening, then serves until stdin closes. Routes below
/maps/download/ (the "%m" template) and /files/ (the plain template):
  t1, t1.pk3     a pack holding maps/t1.bsp, named "t1.pk3" by Content-Disposition
  other          the same pack, named "t3.pk3" by Content-Disposition
  txt            a pack named "t1.txt" by Content-Disposition (refused)
  device         a pack named "CON.pk3" (a device name, refused)
  longheader     a header line of 1100 bytes
  missing        404
  notzip         a body that is no pack
  short          a 10-byte body starting with the pack signature
  slow           a first chunk of 10 bytes, a pause, then the pack
  endless        a pack signature followed by data that never ends
  redirect       a 302 to t1
  a%20b%23c      the pack named "ab.pk3": reached only when the name was encoded
  badzip         a pack signature and 100 bytes of junk
Below /packs/FOLDER/ (a game server's download URL) "NAME.pk3" is routed as NAME.
"""
import http.server
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import mkpack  # noqa: E402

PACK = mkpack.pack_bytes([mkpack.Member("maps/t1.bsp", b"IBSP" + bytes(60))])
PACK3 = mkpack.pack_bytes([mkpack.Member("maps/t3.bsp", b"IBSP" + bytes(60))])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_pack(self, body, name=None):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        if name:
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        for prefix in ("/maps/download/", "/files/"):
            if path.startswith(prefix):
                key = path[len(prefix):]
                break
        else:
            key = ""
        if path.startswith("/packs/") and path.endswith(".pk3"):
            key = path.rsplit("/", 1)[1][:-4]
        try:
            self.route(key)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def route(self, key):
        if key in ("t1", "t1.pk3"):
            self.send_pack(PACK, "t1.pk3")
        elif key == "other":
            self.send_pack(PACK3, "t3.pk3")
        elif key == "device":
            self.send_pack(PACK, "CON.pk3")
        elif key == "txt":
            self.send_pack(PACK, "t1.txt")
        elif key == "a%20b%23c":
            self.send_pack(PACK, "ab.pk3")
        elif key == "longheader":
            self.send_response(200)
            self.send_header("X-Padding", "x" * 1100)
            self.send_header("Content-Length", str(len(PACK)))
            self.end_headers()
            self.wfile.write(PACK)
        elif key == "notzip":
            self.send_pack(b"<html>this is no pack at all, sorry</html>\n", "t1.pk3")
        elif key == "badzip":
            self.send_pack(b"PK\x03\x04" + bytes(range(100)), "t1.pk3")
        elif key == "short":
            self.send_pack(b"PK\x03\x04" + bytes(6), "t1.pk3")
        elif key == "slow":
            self.send_response(200)
            self.send_header("Content-Length", str(len(PACK)))
            self.send_header("Content-Disposition", 'attachment; filename="t1.pk3"')
            self.end_headers()
            self.wfile.write(PACK[:10])
            self.wfile.flush()
            time.sleep(1.5)
            self.wfile.write(PACK[10:])
        elif key == "endless":
            self.send_response(200)
            self.send_header("Content-Disposition", 'attachment; filename="t1.pk3"')
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(PACK[:30])
            block = bytes(65536)
            while True:
                self.wfile.write(block)
        elif key == "redirect":
            self.send_response(302)
            self.send_header("Location", "/maps/download/t1")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
