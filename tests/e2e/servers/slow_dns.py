#!/usr/bin/python3
"""A DNS server on UDP that answers every A query late, for resolver tests.

    slow_dns.py ADDR PORT DELAY_MS ADDRESS [SILENT_SUFFIX]

Every name gets one A record ADDRESS after DELAY_MS; AAAA and other types get an
empty answer (no error) after the same delay; names ending in SILENT_SUFFIX get
no answer at all. Prints "ready" once it listens and, on SIGTERM, the number of
queries seen and the monotonic times of the first query and of the first and last
answer, so a test can tell how long the lookups of a run took.
"""

import asyncio
import signal
import socket
import struct
import sys
import time

TYPE_A = 1
CLASS_IN = 1
SO_RCVBUFFORCE = 33  # Linux; the socket module does not name it


def parse_question(packet):
    """(id, flags, qname bytes with lengths, labels, qtype) or None."""
    if len(packet) < 12:
        return None
    qid, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount != 1:
        return None
    pos = 12
    labels = []
    while pos < len(packet):
        n = packet[pos]
        if n == 0 or n & 0xC0:
            break
        labels.append(packet[pos + 1:pos + 1 + n])
        pos += 1 + n
    if pos >= len(packet) or packet[pos] != 0:
        return None
    end = pos + 1
    if end + 4 > len(packet):
        return None
    qtype, qclass = struct.unpack("!HH", packet[end:end + 4])
    return qid, flags, packet[12:end + 4], b".".join(labels).decode("ascii", "replace"), qtype


def answer(qid, flags, question, qtype, address):
    rd = flags & 0x0100
    head_flags = 0x8000 | 0x0400 | rd | 0x0080  # response, authoritative, RD copied, RA
    records = b""
    count = 0
    if qtype == TYPE_A:
        # Name by pointer to the question (offset 12), IN A, TTL 60, 4 bytes.
        records = struct.pack("!HHHIH", 0xC00C, TYPE_A, CLASS_IN, 60, 4) + socket.inet_aton(address)
        count = 1
    return struct.pack("!HHHHHH", qid, head_flags, 1, count, 0, 0) + question + records


class Server(asyncio.DatagramProtocol):
    def __init__(self, delay, address, silent):
        self.delay = delay
        self.address = address
        self.silent = silent
        self.queries = 0
        self.first_query = None
        self.first = None
        self.last = None
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        q = parse_question(data)
        if q is None:
            return
        self.queries += 1
        if self.first_query is None:
            self.first_query = time.monotonic()
        qid, flags, question, name, qtype = q
        if self.silent and name.endswith(self.silent):
            return
        reply = answer(qid, flags, question, qtype, self.address)
        asyncio.get_running_loop().call_later(self.delay, self.send, reply, addr)

    def send(self, reply, addr):
        if self.transport.is_closing():
            return
        now = time.monotonic()
        self.first = self.first if self.first is not None else now
        self.last = now
        self.transport.sendto(reply, addr)


async def main():
    host, port, delay_ms, address = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    silent = sys.argv[5] if len(sys.argv) > 5 else ""
    loop = asyncio.get_running_loop()
    server = Server(delay_ms / 1000.0, address, silent)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # A burst of hundreds of queries must not overflow the default buffer: a dropped query
    # would be the test bed's fault, not the client's.
    sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)
    sock.bind((host, port))
    transport, _ = await loop.create_datagram_endpoint(lambda: server, sock=sock)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    print("ready", flush=True)
    await stop.wait()
    transport.close()
    print(f"queries {server.queries} first_query {server.first_query} first {server.first} "
          f"last {server.last}", flush=True)


if __name__ == "__main__":
    asyncio.run(main())
