#!/usr/bin/env python3
"""serve.py FOLDER PORT BEACONS: serves FOLDER on 127.0.0.1:PORT; a GET of /loaded?launch=ID appends
the line ID to the file BEACONS, so that the launch benchmark sees when a browser's page has loaded
without asking the browser."""
import http.server
import sys
import urllib.parse

folder, port, beacons = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *arguments, **named):
        super().__init__(*arguments, directory=folder, **named)

    def do_GET(self):
        address = urllib.parse.urlsplit(self.path)
        if address.path != "/loaded":
            return super().do_GET()
        launch = urllib.parse.parse_qs(address.query).get("launch", [""])[0]
        with open(beacons, "a") as out:
            out.write(launch + "\n")
        self.send_response(204)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()

    def log_message(self, *arguments):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
