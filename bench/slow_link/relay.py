#!/usr/bin/python3
"""A TCP relay that delays every byte by half a round-trip time in each direction.

    relay.py --rtt MS --to HOST:PORT [--listen PORT] [--log FILE]

Prints the port it listens on (on 127.0.0.1), then relays each accepted connection to the
target. The kernel completes the client's connect on loopback at once; the upstream connection
is opened half a round trip later, when the client's first ACK would reach a distant server, so
the server's first bytes reach the client one round trip after its connect, as on a real link.
Data keeps its order and is never held back by a delay already running (a link, not a queue).

With --log, one JSON line per connection gives the round trips on its critical path, counted
without clocks: each chunk is one half trip later than the latest chunk its sender had received
before sending it, and the count is that of the last chunk the client received before it closed,
halved. A loaded machine that answers late does not change it.
"""

import argparse
import asyncio
import json
import time


class Link:
    def __init__(self):
        # Per receiving side: (time delivered, half trips) of each chunk; the server's first
        # "chunk" is the connection itself.
        self.delivered = {"client": [], "server": []}
        self.client_end = None

    def half_trips(self, sender):
        now = time.monotonic()
        return 1 + max([h for t, h in self.delivered[sender] if t <= now], default=0)


async def pipe(reader, writer, src, dst, link, delay):
    """Copies reader to writer, each chunk delivered `delay` seconds after it was read.

    writer may be a future: the client's first bytes are read while the upstream connection
    is still on its way."""
    queue = asyncio.Queue()

    async def deliver():
        nonlocal writer
        if isinstance(writer, asyncio.Future):
            writer = await writer
        while (item := await queue.get()) is not None:
            due, half, data = item
            await asyncio.sleep(max(0.0, due - time.monotonic()))
            writer.write(data)
            link.delivered[dst].append((time.monotonic(), half))
            await writer.drain()
        await asyncio.sleep(delay)  # the end of the stream travels too
        writer.write_eof()

    sender = asyncio.create_task(deliver())
    try:
        while data := await reader.read(65536):
            queue.put_nowait((time.monotonic() + delay, link.half_trips(src), data))
    finally:
        if src == "client":
            link.client_end = max([h for _, h in link.delivered["client"]], default=0)
        queue.put_nowait(None)
        try:
            await sender
        except (ConnectionError, OSError):
            pass


async def handle(client_reader, client_writer, target, delay, log):
    link = Link()
    upstream = asyncio.get_running_loop().create_future()
    to_server = asyncio.create_task(
        pipe(client_reader, upstream, "client", "server", link, delay))
    await asyncio.sleep(delay)
    try:
        server_reader, server_writer = await asyncio.open_connection(*target)
    except OSError:
        client_writer.close()
        to_server.cancel()
        return
    link.delivered["server"].append((time.monotonic(), 1))
    upstream.set_result(server_writer)
    await asyncio.gather(to_server,
                         pipe(server_reader, client_writer, "server", "client", link, delay),
                         return_exceptions=True)
    server_writer.close()
    client_writer.close()
    if log is not None:
        log.write(json.dumps({"round_trips": (link.client_end or 0) / 2}) + "\n")
        log.flush()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtt", type=float, required=True, help="round-trip time in ms")
    parser.add_argument("--to", required=True, help="HOST:PORT to relay to")
    parser.add_argument("--listen", type=int, default=0)
    parser.add_argument("--log", help="file for one JSON line per connection")
    args = parser.parse_args()
    host, _, port = args.to.rpartition(":")
    delay = args.rtt / 2000.0
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    server = await asyncio.start_server(
        lambda r, w: handle(r, w, (host, int(port)), delay, log), "127.0.0.1", args.listen)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
