#!/usr/bin/python3
"""SSH servers that misbehave on purpose, for vorn's end-to-end tests.

One process serves every listener named on the command line, each on its own
loopback port and each with exactly one behaviour. When all listen, the process
prints one JSON object {listener: port} on a line of its own and serves until it
is terminated. Everything a test may want to check afterwards (auth methods and
signature algorithms seen, commands, signal requests, accepted and lost
connections, the client's identification line) is appended to the records file
as one JSON object per line, flushed at once.

Listeners (asyncssh 2.10 as shipped by Debian):
  silent              accepts TCP, never sends a byte
  close               accepts TCP and ends it at once (a FIN, never a reset)
  close-after-banner  sends an identification line, reads the client's, ends it
  garbage             sends 400 bytes of text without any "SSH-" line, stays open
  prelude             sends two non-SSH lines, then relays to the "none" listener
  late                sends nothing for --late-delay seconds (default 11), then relays
                      to the "none" listener: a handshake that can only complete after
                      a 10-second deadline
  none                accepts the "none" authentication request
  kbdint              offers keyboard-interactive authentication only
  password            offers the password method only (password: PASSWORD below)
  pubkey              offers public key only and accepts every key
  sig-noext           like pubkey, but sends no extension info (no server-sig-algs)
  sig-other           like pubkey, server-sig-algs lists no RSA algorithm
  sig-sha256          like pubkey, server-sig-algs lists rsa-sha2-256 only
  sig-sha512          like pubkey, server-sig-algs lists rsa-sha2-512 only
  sig-both            like pubkey, server-sig-algs lists rsa-sha2-512,rsa-sha2-256
  refuse-session      accepts "none", refuses every session channel
  refuse-exec         accepts "none", opens sessions, refuses the exec request
  hang                accepts "none", runs every command silently until the client
                      goes away (and records the signal requests that arrive)
  script              accepts "none"; the exec'd command is a script of steps

Script steps, separated by "|" (texts take Python backslash escapes, e.g. \\n):
  out:TEXT   write TEXT to standard output
  err:TEXT   write TEXT to standard error
  sleep:S    pause S seconds
  exit:N     send exit-status N and close the channel
  signal:SIG send exit-signal SIG without any exit-status and close the channel
  close      close the channel without exit status or signal
  drop       drop the TCP connection without any SSH goodbye
  hang       do nothing more until the client goes away
A script that ends without exit, signal, close, drop or hang exits with 0.
"""

import asyncio
import codecs
import itertools
import struct
import warnings

warnings.simplefilter("ignore")  # asyncssh imports deprecated ciphers at load time

import asyncssh  # noqa: E402
try:
    from serving import Records, argument_parser, serve_until_stopped  # noqa: E402
except ImportError:  # imported by the tests as part of the servers package
    from servers.serving import Records, argument_parser, serve_until_stopped  # noqa: E402

PASSWORD = "Scripted-pw-7"

SERVER_SIG_ALGS = {
    "sig-other": b"ssh-ed25519,ecdsa-sha2-nistp256",
    "sig-sha256": b"rsa-sha2-256",
    "sig-sha512": b"rsa-sha2-512",
    "sig-both": b"rsa-sha2-512,rsa-sha2-256",
}

RAW_LISTENERS = ("silent", "close", "close-after-banner", "garbage", "prelude", "late")

_conn_ids = itertools.count(1)


def _read_string(buf, pos):
    (n,) = struct.unpack(">I", buf[pos:pos + 4])
    return buf[pos + 4:pos + 4 + n], pos + 4 + n


def _request_algorithm(msg):
    """The algorithm field of a signed userauth request (RFC 4252 section 7)."""
    pos = 1  # message number
    for _ in range(3):  # user name, service name, method name
        _, pos = _read_string(msg, pos)
    pos += 1  # the "has signature" flag
    alg, _ = _read_string(msg, pos)
    return alg.decode("ascii", "replace")


# ---------------------------------------------------------------- raw listeners


async def _plain_close(reader, writer):
    """Ends the connection with a FIN the client sees as end of file.

    Closing a socket with unread input makes the kernel answer with a reset, and
    whether the client's first bytes have arrived yet is a race; so send the FIN
    first and read until the client has gone.
    """
    writer.write_eof()
    try:
        await asyncio.wait_for(reader.read(), 30)
    except asyncio.TimeoutError:
        pass


async def _relay(reader, writer, port):
    up_reader, up_writer = await asyncio.open_connection("127.0.0.1", port)

    async def pump(src, dst):
        try:
            while data := await src.read(65536):
                dst.write(data)
                await dst.drain()
        finally:
            dst.close()

    await asyncio.gather(pump(reader, up_writer), pump(up_reader, writer),
                         return_exceptions=True)


async def _raw_handler(name, records, target_ports, reader, writer, late_delay=11.0):
    conn = next(_conn_ids)
    records.add(name, conn, "accept")
    try:
        if name == "close":
            await _plain_close(reader, writer)
            return
        if name == "silent":
            await reader.read()  # until the client goes away
            return
        if name == "close-after-banner":
            writer.write(b"SSH-2.0-Scripted_1.0\r\n")
            await writer.drain()
            line = await reader.readline()
            records.add(name, conn, "client-banner", line=line.decode("latin-1"))
            await _plain_close(reader, writer)
            return
        if name == "garbage":
            writer.write(b"this is no ssh server, just some text\r\n" * 10)
            await writer.drain()
            await reader.read()
            return
        if name == "prelude":
            writer.write(b"Welcome, traveller.\r\nThe SSH server follows.\r\n")
            await writer.drain()
            await _relay(reader, writer, target_ports["none"])
            return
        if name == "late":
            await asyncio.sleep(late_delay)
            # Relayed whether or not the client is still there: a client that kept the
            # connection would now get its handshake.
            records.add(name, conn, "relay")
            await _relay(reader, writer, target_ports["none"])
            return
    except (ConnectionError, OSError):
        pass
    finally:
        records.add(name, conn, "lost")
        writer.close()


# --------------------------------------------------------------- ssh listeners


class ScriptSession(asyncssh.SSHServerSession):
    def __init__(self, server):
        self._server = server
        self._chan = None
        self._command = ""

    def connection_made(self, chan):
        self._chan = chan

    def pty_requested(self, term_type, term_size, term_modes):
        self._server.record("pty", term=term_type)
        return True

    def exec_requested(self, command):
        self._command = command if isinstance(command, str) else command.decode()
        chan = self._chan
        self._server.record(
            "exec", command=self._command,
            env=dict(chan.get_environment()), term=chan.get_terminal_type(),
            window=chan._send_window, packet=chan._send_pktsize)
        return self._server.name != "refuse-exec"

    def shell_requested(self):
        self._server.record("shell")
        return False

    def session_started(self):
        asyncio.ensure_future(self._run())

    def eof_received(self):
        return True  # vorn half-closes at once; keep sending

    def signal_received(self, signal_name):
        self._server.record("signal", signal=signal_name)

    async def _run(self):
        chan = self._chan
        name = self._server.name
        if name == "hang":
            return
        if name != "script":
            chan.write(f"{name}-ok\n".encode())
            chan.exit(0)
            return
        for step in self._command.split("|"):
            op, _, arg = step.partition(":")
            text = codecs.decode(arg, "unicode_escape").encode("latin-1")
            if op == "out":
                chan.write(text)
            elif op == "err":
                chan.write_stderr(text)
            elif op == "sleep":
                await asyncio.sleep(float(arg))
            elif op == "exit":
                chan.exit(int(arg))
                return
            elif op == "signal":
                chan.exit_with_signal(text.decode("latin-1"))
                return
            elif op == "close":
                chan.close()
                return
            elif op == "drop":
                await asyncio.sleep(0.05)  # let the output leave first
                chan.get_extra_info("connection").abort()
                return
            elif op == "hang":
                return
            else:
                chan.write_stderr(f"unknown step {step!r}\n".encode())
                chan.exit(99)
                return
        chan.exit(0)


class Server(asyncssh.SSHServer):
    def __init__(self, name, records):
        self.name = name
        self._records = records
        self._id = next(_conn_ids)
        self._user = None

    def record(self, event, **fields):
        self._records.add(self.name, self._id, event, user=self._user, **fields)

    def connection_made(self, conn):
        self.record("accept")
        conn.validate_public_key = self._recording_validator(conn.validate_public_key)
        if self.name == "sig-noext":
            conn._send_ext_info = lambda: None
        elif self.name in SERVER_SIG_ALGS:
            # asyncssh 2.10 has no option for the announced list, and announces its
            # own signature_algs; swap the value just before the message goes out.
            send = conn._send_ext_info
            algs = SERVER_SIG_ALGS[self.name]

            def send_ext_info():
                conn._extensions_to_send[b"server-sig-algs"] = algs
                send()

            conn._send_ext_info = send_ext_info

    def _recording_validator(self, validate):
        async def validate_public_key(username, key_data, msg, signature):
            if signature:
                sig_alg, _ = _read_string(signature, 0)
                self.record("publickey-signed", request_alg=_request_algorithm(msg),
                            sig_alg=sig_alg.decode("ascii", "replace"))
            else:
                self.record("publickey-query")
            return await validate(username, key_data, msg, signature)
        return validate_public_key

    def connection_lost(self, exc):
        self.record("lost", error=str(exc) if exc else None)

    def begin_auth(self, username):
        self._user = username
        self.record("auth-begin")
        return self.name not in ("none", "refuse-session", "refuse-exec", "hang", "script")

    def password_auth_supported(self):
        return self.name == "password"

    def validate_password(self, username, password):
        self.record("password", password=password)
        return password == PASSWORD

    def kbdint_auth_supported(self):
        return self.name == "kbdint"

    def get_kbdint_challenge(self, username, lang, submethods):
        self.record("kbdint")
        return "", "", "", [("Password: ", False)]

    def validate_kbdint_response(self, username, responses):
        return True

    def public_key_auth_supported(self):
        return self.name == "pubkey" or self.name.startswith("sig-")

    def validate_public_key(self, username, key):
        return True

    def session_requested(self):
        self.record("session")
        if self.name == "refuse-session":
            return False
        return ScriptSession(self)


async def main():
    parser = argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--late-delay", type=float, default=11.0)
    args = parser.parse_args()

    records = Records(args.records)
    host_key = asyncssh.read_private_key(args.host_key)
    ports = {}
    servers = []
    # "prelude" relays to "none", so the SSH listeners start first.
    for name in sorted(args.listeners, key=lambda n: n in RAW_LISTENERS):
        if name in RAW_LISTENERS:
            def handler(r, w, name=name):
                return _raw_handler(name, records, ports, r, w, args.late_delay)
            server = await asyncio.start_server(handler, args.address, 0)
            ports[name] = server.sockets[0].getsockname()[1]
        else:
            server = await asyncssh.create_server(
                lambda name=name: Server(name, records), args.address, 0,
                server_host_keys=[host_key], encoding=None,
                server_version="Scripted_1.0", login_timeout=None)
            ports[name] = server.sockets[0].getsockname()[1]
        servers.append(server)

    await serve_until_stopped(servers, ports)


if __name__ == "__main__":
    asyncio.run(main())
