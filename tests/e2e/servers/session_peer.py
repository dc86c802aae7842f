#!/usr/bin/python3
"""An SSH server whose sessions speak the parts of the connection protocol that a
well-behaved server rarely sends, for vorn's end-to-end tests of the remote session.

Listens on one loopback port per listener named on the command line (every
listener behaves the same: "peer"), accepts the "none" authentication and treats
every exec'd command as a script of steps. When all listen it prints one JSON
object {listener: port} on a line of its own and serves until terminated. What
the client answered is appended to the records file, one JSON object per line.

Script steps, separated by "|" (texts take Python backslash escapes, e.g. \\n):
  out:TEXT        write TEXT to standard output
  err:TEXT        write TEXT to standard error (extended data of type 1)
  ext:N:TEXT      write TEXT as extended data of type N; N "byname" is 2 on a listener whose
                  name ends in an odd digit and 1 (stderr) on any other
  sleep:S         pause S seconds
  exit:N          send exit-status N as the full unsigned 32-bit field, close the channel
  open:TYPE       open a channel of TYPE towards the client and wait for the answer
                  (records "open-answer" with accepted, code and reason)
  global:NAME     send the global request NAME with want-reply and wait for the answer
                  (records "global-answer" with reply: success / failure)
  request:NAME    send the channel request NAME on the session with want-reply and wait
                  for the answer (records "request-answer" with reply)
  unexpected:N    send a message of type N that has no place after authentication
  ignore:N        send an SSH_MSG_IGNORE carrying N bytes (a packet of any size)
  hang            do nothing more until the client goes away
Every wait for an answer gives up after ANSWER_WAIT seconds and records reply "none".
A script that ends without exit or hang exits with 0.
"""

import asyncio
import codecs
import warnings

warnings.simplefilter("ignore")  # asyncssh imports deprecated ciphers at load time

import asyncssh  # noqa: E402
from asyncssh.constants import (MSG_CHANNEL_EXTENDED_DATA, MSG_IGNORE,  # noqa: E402
                                MSG_REQUEST_SUCCESS)
from asyncssh.packet import Boolean, String, UInt32  # noqa: E402
try:
    from serving import RecordingServer, Records, argument_parser, serve_until_stopped  # noqa: E402
except ImportError:  # imported by the tests as part of the servers package
    from servers.serving import RecordingServer, Records, argument_parser, serve_until_stopped  # noqa: E402

ANSWER_WAIT = 30.0

# The type-specific fields of each channel open (RFC 4254 sections 6.3.2, 7.2; OpenSSH's
# PROTOCOL for the agent); any other type is sent without any.
OPEN_FIELDS = {
    "x11": (String("127.0.0.1"), UInt32(6010)),
    "forwarded-tcpip": (String("127.0.0.1"), UInt32(8080), String("127.0.0.1"), UInt32(40000)),
    "direct-tcpip": (String("127.0.0.1"), UInt32(8080), String("127.0.0.1"), UInt32(40000)),
}
GLOBAL_FIELDS = {
    "tcpip-forward": (String("127.0.0.1"), UInt32(8080)),
    "cancel-tcpip-forward": (String("127.0.0.1"), UInt32(8080)),
}
REQUEST_FIELDS = {
    "x11-req": (Boolean(False), String("MIT-MAGIC-COOKIE-1"), String("00" * 16), UInt32(0)),
    "env": (String("VORN_PROBE"), String("1")),
    "pty-req": (String("xterm"), UInt32(80), UInt32(24), UInt32(0), UInt32(0), String(b"\0")),
    "window-change": (UInt32(80), UInt32(24), UInt32(0), UInt32(0)),
    "exec": (String("true"),),
    "subsystem": (String("sftp"),),
    "xon-xoff": (Boolean(False),),
    "break": (UInt32(0),),
    "signal": (String("TERM"),),
    "exit-status": (UInt32(3),),
    "exit-signal": (String("TERM"), Boolean(False), String(""), String("")),
}



class PeerSession(asyncssh.SSHServerSession):
    def __init__(self, server):
        self._server = server
        self._chan = None
        self._command = ""

    def connection_made(self, chan):
        self._chan = chan

    def exec_requested(self, command):
        self._command = command if isinstance(command, str) else command.decode()
        self._server.record("exec", command=self._command)
        return True

    def session_started(self):
        asyncio.ensure_future(self._run())

    def eof_received(self):
        return True  # vorn half-closes at once; keep sending

    def signal_received(self, signal_name):
        self._server.record("signal", signal=signal_name)

    async def _answer(self, what, waiter):
        try:
            return await asyncio.wait_for(waiter, ANSWER_WAIT)
        except asyncio.TimeoutError:
            self._server.record(what, reply="none")
            return None

    async def _open(self, kind):
        conn = self._chan.get_extra_info("connection")
        chan = conn.create_tcp_channel()
        try:
            await asyncio.wait_for(chan._open(kind.encode(), *OPEN_FIELDS.get(kind, ())),
                                   ANSWER_WAIT)
        except asyncssh.ChannelOpenError as e:
            self._server.record("open-answer", type=kind, accepted=False, code=e.code,
                                reason=e.reason)
            return
        except asyncio.TimeoutError:
            self._server.record("open-answer", type=kind, accepted=None)
            return
        self._server.record("open-answer", type=kind, accepted=True)
        chan.close()

    async def _global(self, name):
        conn = self._chan.get_extra_info("connection")
        answer = await self._answer(
            "global-answer", conn._make_global_request(name.encode(),
                                                        *GLOBAL_FIELDS.get(name, ())))
        if answer is not None:
            pkttype, _ = answer
            self._server.record("global-answer", name=name,
                                reply="success" if pkttype == MSG_REQUEST_SUCCESS else "failure")

    async def _request(self, name):
        answer = await self._answer(
            "request-answer", self._chan._make_request(name.encode(),
                                                       *REQUEST_FIELDS.get(name, ())))
        if answer is not None:
            self._server.record("request-answer", name=name,
                                reply="success" if answer else "failure")

    async def _run(self):
        chan = self._chan
        for step in self._command.split("|"):
            op, _, arg = step.partition(":")
            if op == "out":
                chan.write(_text(arg))
            elif op == "err":
                chan.write_stderr(_text(arg))
            elif op == "ext":
                kind, _, text = arg.partition(":")
                if kind == "byname":
                    kind = 2 if self._server.name[-1:] in "13579" else 1
                # asyncssh lets a server session write stderr only; the protocol allows
                # any type (RFC 4254 section 5.2).
                chan.send_packet(MSG_CHANNEL_EXTENDED_DATA, UInt32(int(kind)), String(_text(text)))
            elif op == "sleep":
                await asyncio.sleep(float(arg))
            elif op == "exit":
                # asyncssh's own exit() keeps only the low 8 bits.
                chan._send_request(b"exit-status", UInt32(int(arg)))
                chan.close()
                return
            elif op == "open":
                await self._open(arg)
            elif op == "global":
                await self._global(arg)
            elif op == "request":
                await self._request(arg)
            elif op == "unexpected":
                chan.get_extra_info("connection").send_packet(int(arg))
            elif op == "ignore":
                chan.get_extra_info("connection").send_packet(MSG_IGNORE,
                                                              String(b"x" * int(arg)))
            elif op == "hang":
                return
            else:
                chan.write_stderr(f"unknown step {step!r}\n".encode())
                chan.exit(99)
                return
        chan.exit(0)


def _text(arg):
    return codecs.decode(arg, "unicode_escape").encode("latin-1")


class Server(RecordingServer):
    def begin_auth(self, username):
        return False  # the "none" method is enough

    def session_requested(self):
        return PeerSession(self)


async def main():
    parser = argument_parser(__doc__.splitlines()[0])
    args = parser.parse_args()

    records = Records(args.records)
    host_key = asyncssh.read_private_key(args.host_key)
    ports = {}
    servers = []
    for name in args.listeners:
        server = await asyncssh.create_server(
            lambda name=name: Server(name, records), args.address, 0,
            server_host_keys=[host_key], encoding=None, server_version="Peer_1.0",
            login_timeout=None)
        ports[name] = server.sockets[0].getsockname()[1]
        servers.append(server)

    await serve_until_stopped(servers, ports)


if __name__ == "__main__":
    asyncio.run(main())
