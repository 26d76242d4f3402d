#!/usr/bin/env python3
"""igd_outside_address.py LISTEN_ADDR:PORT UPSTREAM_ADDR:PORT EXTERNAL_ADDR

The home router's IGD in the two-NAT scenarios. miniupnpd refuses to map ports, and answers
GetExternalIPAddress with nothing, while its outside address is private or carrier-grade, as
it is behind a second router or an ISP's NAT. Many home routers map all the same and report
that address: to be one of them, miniupnpd is given a public-looking outside of its own (a
dummy interface), and this relay stands in front of its HTTP port. It passes every request
to miniupnpd and every answer back, with the address in GetExternalIPAddress's answer
replaced by the router's real outside address. One request a connection, as miniupnpd
answers with "Connection: close". Started by the lab inside the router's namespace only.
"""

import re
import socket
import socketserver
import sys

MAX_MESSAGE = 1 << 20
TIMEOUT = 10


def endpoint(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


def read_request(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
        if len(data) > MAX_MESSAGE:
            return b""
    head, _, body = data.partition(b"\r\n\r\n")
    match = re.search(rb"(?im)^content-length:\s*(\d+)\s*$", head)
    length = int(match.group(1)) if match else 0
    while len(body) < length and len(data) <= MAX_MESSAGE:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def rewrite(answer, external):
    head, sep, body = answer.partition(b"\r\n\r\n")
    if not sep or b"<NewExternalIPAddress>" not in body:
        return answer
    body = re.sub(rb"<NewExternalIPAddress>[^<]*</NewExternalIPAddress>",
                  b"<NewExternalIPAddress>" + external + b"</NewExternalIPAddress>", body)
    head = re.sub(rb"(?im)^(content-length:\s*)\d+", b"\\g<1>" + str(len(body)).encode(), head)
    return head + sep + body


class Relay(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(TIMEOUT)
        request = read_request(self.request)
        if not request:
            return
        answer = b""
        with socket.create_connection(self.server.upstream, timeout=TIMEOUT) as upstream:
            upstream.sendall(request)
            while len(answer) <= MAX_MESSAGE:
                chunk = upstream.recv(65536)
                if not chunk:
                    break
                answer += chunk
        self.request.sendall(rewrite(answer, self.server.external))


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    server = Server(endpoint(sys.argv[1]), Relay)
    server.upstream = endpoint(sys.argv[2])
    server.external = sys.argv[3].encode()
    print(f"relaying {sys.argv[1]} to {sys.argv[2]}, outside address {sys.argv[3]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
