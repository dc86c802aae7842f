"""What every test server process shares: the records file, the command line and serving
until it is told to stop.

A server process prints one JSON object {listener: port} on a line of its own once all its
listeners listen, and serves until SIGTERM or SIGINT."""

import argparse
import asyncio
import itertools
import json
import signal
import time
import warnings

warnings.simplefilter("ignore")  # asyncssh imports deprecated ciphers at load time

import asyncssh  # noqa: E402


class Records:
    """Events for the tests to check afterwards, one JSON object per line, flushed at once."""

    def __init__(self, path):
        self._f = open(path, "a", encoding="utf-8")

    def add(self, listener, conn, event, **fields):
        fields.update(t=time.time(), listener=listener, conn=conn, event=event)
        self._f.write(json.dumps(fields, sort_keys=True) + "\n")
        self._f.flush()


def argument_parser(description):
    """The options every server takes; a server may add its own before parsing."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("listeners", nargs="+")
    return parser


async def serve_until_stopped(servers, ports):
    """Announces the ports and serves until SIGTERM or SIGINT."""
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    print(json.dumps(ports), flush=True)
    await stop.wait()
    for server in servers:
        server.close()


class RecordingServer(asyncssh.SSHServer):
    """A listener's connection that records its accept and its end; `name` is the listener."""

    _ids = itertools.count(1)

    def __init__(self, name, records):
        self.name = name
        self._records = records
        self._id = next(RecordingServer._ids)
        self._conn = None

    def record(self, event, **fields):
        self._records.add(self.name, self._id, event, **fields)

    def connection_made(self, conn):
        self._conn = conn
        self.record("accept")

    def connection_lost(self, exc):
        self.record("lost", error=str(exc) if exc else None)
