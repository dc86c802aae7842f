#!/usr/bin/python3
"""SSH servers that test the client's side of the handshake, for vorn's end-to-end tests.

Started like servers/scripted.py (same arguments, same records file, the same line of
JSON {listener: port} once every listener is up), each listener on its own loopback
port with one behaviour.

Raw listeners (no SSH library):
  kexinit         sends an identification line, records the client's identification
                  line and the name-lists of its first KEXINIT, then ends the connection
  refusal         sends "Exceeded MaxStartups\\r\\n" and ends the connection (FIN)
  wrong-service   sends an SMTP greeting and ends the connection (FIN)
  partial-fin     sends "SSH-2.0-" and ends the connection (FIN)
  partial-reset   sends "SSH-2.0-", waits a moment and resets the connection (RST)
  oversized       sends an identification line, reads the client's, then the length
                  field of a packet far over any client's limit, and stays open

SSH listeners (asyncssh; "none" is accepted, and every command is answered on standard
output with the algorithms in use from client to server, "cipher=... mac=...
compression=..."):
  kex-group14-sha1   key exchange diffie-hellman-group14-sha1 only
  mac-sha1           aes128-ctr with hmac-sha1 only (a cipher that needs a MAC)
  mac-sha1-etm       aes128-ctr with hmac-sha1-etm@openssh.com only
  zlib-only          compression zlib@openssh.com only
  unexpected         answers the first authentication request with a USERAUTH_PK_OK
                     that was never asked for, then stays open
"""

import asyncio
import itertools
import socket
import struct
import warnings

warnings.simplefilter("ignore")  # asyncssh imports deprecated ciphers at load time

import asyncssh  # noqa: E402
from asyncssh.packet import String  # noqa: E402
try:
    from serving import RecordingServer, Records, argument_parser, serve_until_stopped  # noqa: E402
except ImportError:  # imported by the tests as part of the servers package
    from servers.serving import RecordingServer, Records, argument_parser, serve_until_stopped  # noqa: E402

KEXINIT_FIELDS = ["kex", "host_key", "cipher_cs", "cipher_sc", "mac_cs", "mac_sc",
                  "compression_cs", "compression_sc", "language_cs", "language_sc"]

# Ended after these bytes: (bytes, "fin" | "reset").
REFUSALS = {
    "refusal": (b"Exceeded MaxStartups\r\n", "fin"),
    "wrong-service": (b"220 mail.example.org ESMTP ready\r\n", "fin"),
    "partial-fin": (b"SSH-2.0-", "fin"),
    "partial-reset": (b"SSH-2.0-", "reset"),
}

RAW_LISTENERS = ("kexinit", "oversized", *REFUSALS)

# asyncssh options of each SSH listener.
RESTRICTED = {
    "kex-group14-sha1": dict(kex_algs=["diffie-hellman-group14-sha1"]),
    "mac-sha1": dict(encryption_algs=["aes128-ctr"], mac_algs=["hmac-sha1"]),
    "mac-sha1-etm": dict(encryption_algs=["aes128-ctr"],
                         mac_algs=["hmac-sha1-etm@openssh.com"]),
    "zlib-only": dict(compression_algs=["zlib@openssh.com"]),
    "unexpected": {},
}

MSG_USERAUTH_PK_OK = 60

_conn_ids = itertools.count(1)


# ---------------------------------------------------------------- raw listeners


def _name_lists(payload):
    """The ten name-lists of a KEXINIT payload (message number, cookie, lists...)."""
    pos = 17
    out = {}
    for field in KEXINIT_FIELDS:
        (n,) = struct.unpack(">I", payload[pos:pos + 4])
        text = payload[pos + 4:pos + 4 + n].decode("ascii", "replace")
        out[field] = text.split(",") if text else []
        pos += 4 + n
    return out


async def _read_packet(reader):
    """One unencrypted binary packet's payload (RFC 4253 section 6)."""
    (length,) = struct.unpack(">I", await reader.readexactly(4))
    body = await reader.readexactly(length)
    return body[1:length - body[0]]


async def _until_gone(reader):
    try:
        await asyncio.wait_for(reader.read(), 30)
    except (asyncio.TimeoutError, ConnectionError, OSError):
        pass


async def _raw_handler(name, records, reader, writer):
    conn = next(_conn_ids)
    records.add(name, conn, "accept")
    try:
        if name in REFUSALS:
            data, ending = REFUSALS[name]
            writer.write(data)
            await writer.drain()
            if ending == "fin":
                # The FIN follows the text; the client's own bytes are read until it goes,
                # so that closing never turns into a reset.
                writer.write_eof()
                await _until_gone(reader)
            else:
                # Let the client see the text first, then reset: a zero linger time
                # makes close() send an RST.
                await asyncio.sleep(0.3)
                sock = writer.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        writer.write(b"SSH-2.0-Handshake_1.0\r\n")
        await writer.drain()
        line = await reader.readline()
        records.add(name, conn, "client-banner", line=line.decode("latin-1"))
        if name == "kexinit":
            records.add(name, conn, "kexinit", **_name_lists(await _read_packet(reader)))
            writer.write_eof()
            await _until_gone(reader)
        elif name == "oversized":
            # 1 GiB announced: libssh's limit is 256 KiB, OpenSSH's 256 KiB too.
            writer.write(struct.pack(">I", 1 << 30) + b"\x04" + b"\0" * 11)
            await writer.drain()
            await _until_gone(reader)
    except (ConnectionError, OSError, asyncio.IncompleteReadError):
        pass
    finally:
        records.add(name, conn, "lost")
        writer.close()


# --------------------------------------------------------------- ssh listeners


class Session(asyncssh.SSHServerSession):
    def __init__(self, server):
        self._server = server
        self._chan = None

    def connection_made(self, chan):
        self._chan = chan

    def exec_requested(self, command):
        self._server.record("exec")
        return True

    def session_started(self):
        info = self._chan.get_extra_info
        self._chan.write(f"cipher={info('recv_cipher')} mac={info('recv_mac')} "
                         f"compression={info('recv_compression')}\n".encode())
        self._chan.exit(0)


class Server(RecordingServer):
    def begin_auth(self, username):
        self.record("auth-begin")
        if self.name == "unexpected":
            self._conn.send_packet(MSG_USERAUTH_PK_OK, String(b"ssh-ed25519"), String(b""))
            return True
        return False

    def session_requested(self):
        return Session(self)


async def main():
    parser = argument_parser(__doc__.splitlines()[0])
    args = parser.parse_args()

    records = Records(args.records)
    host_key = asyncssh.read_private_key(args.host_key)
    ports = {}
    servers = []
    for name in args.listeners:
        if name in RAW_LISTENERS:
            def handler(r, w, name=name):
                return _raw_handler(name, records, r, w)
            server = await asyncio.start_server(handler, args.address, 0)
        elif name in RESTRICTED:
            server = await asyncssh.create_server(
                lambda name=name: Server(name, records), args.address, 0,
                server_host_keys=[host_key], encoding=None, server_version="Handshake_1.0",
                login_timeout=None, **RESTRICTED[name])
        else:
            parser.error(f"unknown listener {name!r}")
        ports[name] = server.sockets[0].getsockname()[1]
        servers.append(server)

    await serve_until_stopped(servers, ports)


if __name__ == "__main__":
    asyncio.run(main())
