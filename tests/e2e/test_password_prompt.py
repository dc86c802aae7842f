"""The password prompt on a real pseudo-terminal.

A small probe program calls ReadPassword once and prints "password=<bytes>" or
"error=<text>" (non-printable bytes as \\xHH). It runs as the leader of a new session whose
controlling terminal is a pty we hold both ends of, so the test types like a user, watches
what the terminal shows and inspects the terminal's settings while and after the child
reads. The last test drives the real vorn binary the same way.
"""

import fcntl
import os
import resource
import select
import signal
import subprocess
import termios
import time

import pytest

BUILD_DIR = os.environ.get("VORN_BUILD_DIR", "/work/main/build")
VORN_BIN = os.environ.get("VORN_BIN", os.path.join(BUILD_DIR, "vorn"))
PROMPT = b"Enter Password: "
DEADLINE = 20.0  # seconds; generous, only guards against a hang


def _find(candidates, what):
    for path in candidates:
        if os.access(path, os.X_OK):
            return path
    reason = f"{what} not built (looked for {', '.join(candidates)})"
    if os.environ.get("CI"):
        pytest.fail(reason)
    pytest.skip(reason)


@pytest.fixture(scope="module")
def probe():
    return _find([os.path.join(BUILD_DIR, "tests", "password_probe"),
                  os.path.join(BUILD_DIR, "password_probe")], "password_probe")


@pytest.fixture(scope="module")
def vorn_bin():
    return _find([VORN_BIN], "vorn")


LFLAG, IFLAG = 3, 0


def _attrs(lflag_on=0, lflag_off=0, iflag_on=0, iflag_off=0):
    """A fresh pty's settings with some flags changed (a list from tcgetattr)."""
    def change(attrs):
        attrs[LFLAG] = (attrs[LFLAG] | lflag_on) & ~lflag_off
        attrs[IFLAG] = (attrs[IFLAG] | iflag_on) & ~iflag_off
        return attrs
    return change


class Terminal:
    """A child process on a new pty, with the test holding master and slave."""

    def __init__(self, argv, cwd, change_attrs=None, stdin_is_tty=True, ignore_sigint=False,
                 env=None):
        self.master, self.slave = os.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[LFLAG] |= termios.ECHO | termios.ICANON | termios.ISIG
        attrs[IFLAG] |= termios.ICRNL
        if change_attrs:
            attrs = change_attrs(attrs)
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.initial = termios.tcgetattr(self.slave)
        self.out = b""

        slave = self.slave

        def child_setup():
            # New session (start_new_session) already; make the pty its controlling terminal.
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM):
                signal.signal(sig, signal.SIG_DFL)
            if ignore_sigint:
                signal.signal(signal.SIGINT, signal.SIG_IGN)

        self.proc = subprocess.Popen(
            argv, cwd=cwd, env=env,
            stdin=self.slave if stdin_is_tty else subprocess.DEVNULL,
            stdout=self.slave, stderr=self.slave,
            start_new_session=True, preexec_fn=child_setup, close_fds=True)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)

    def _read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:
            return False
        self.out += data
        return bool(data)

    def expect(self, text):
        deadline = time.monotonic() + DEADLINE
        while text not in self.out:
            left = deadline - time.monotonic()
            assert left > 0, f"{text!r} never shown; terminal shows {self.out!r}"
            self._read_some(min(left, 0.5))

    def lflag(self):
        return termios.tcgetattr(self.slave)[LFLAG]

    def wait_echo_off(self):
        deadline = time.monotonic() + DEADLINE
        while self.lflag() & termios.ECHO:
            assert time.monotonic() < deadline, "echo never switched off"
            assert self.proc.poll() is None, f"child ended early: {self.out!r}"
            time.sleep(0.01)

    def type(self, data):
        os.write(self.master, data)

    def finish(self):
        """Waits for the child and collects everything it showed."""
        rc = self.proc.wait(timeout=DEADLINE)
        while self._read_some(0.2):
            pass
        return rc

    def attrs(self):
        return termios.tcgetattr(self.slave)


@pytest.fixture
def terminal(tmp_path):
    made = []

    def start(argv, **kw):
        t = Terminal(argv, str(tmp_path), **kw)
        made.append(t)
        return t

    yield start
    for t in made:
        t.close()


def _reading(term):
    """Waits for the prompt and for the settings the prompt reads with."""
    term.expect(PROMPT)
    term.wait_echo_off()
    attrs = term.attrs()
    assert attrs[LFLAG] & termios.ICANON
    assert attrs[LFLAG] & termios.ISIG
    assert attrs[IFLAG] & termios.ICRNL
    assert not attrs[LFLAG] & termios.ECHO


@pytest.mark.parametrize("typed, shown", [
    (b"s3cret\n", b"password=s3cret"),
    (b"pass word\twith tab\n", b"password=pass word\\x09with tab"),
    (b"abx\x08c\n", b"password=abc"),           # backspace removes the last byte
    (b"\x08\x08a\n", b"password=a"),            # backspace on nothing does nothing
    (b"ab\x08\x08\x08z\n", b"password=z"),
    (b"abx\x7fc\n", b"password=abc"),           # the terminal's own erase key
    (b"pw\r", b"password=pw"),                  # carriage return ends the line (ICRNL)
    (b"\n", b"password="),                      # empty line: empty password, no error
    (b"\r", b"password="),
    (b"caf\xc3\xa9\n", b"password=caf\\xc3\\xa9"),
    (b"abc\x04\x04", b"password=abc"),          # end of input after some bytes
    (b"\x04", b"error=EOF"),                    # end of input with nothing typed
])
def test_typed_password(terminal, probe, typed, shown):
    # The terminal starts without ICRNL: the prompt must switch it on itself.
    term = terminal([probe], change_attrs=_attrs(iflag_off=termios.ICRNL))
    _reading(term)
    term.type(typed)
    rc = term.finish()
    # Prompt, nothing echoed, the prompt's newline, then the probe's line.
    assert term.out == PROMPT + b"\r\n" + shown + b"\r\n"
    assert rc == (3 if shown.startswith(b"error=") else 0)
    assert term.attrs() == term.initial


def test_reads_dev_tty_when_stdin_is_not_a_terminal(terminal, probe):
    term = terminal([probe], stdin_is_tty=False)
    _reading(term)
    term.type(b"from tty\n")
    assert term.finish() == 0
    assert term.out == PROMPT + b"\r\npassword=from tty\r\n"
    assert term.attrs() == term.initial


def test_no_terminal_at_all(probe, tmp_path):
    proc = subprocess.run([probe], cwd=tmp_path, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True, timeout=DEADLINE)
    assert proc.stdout == PROMPT + b"error=open /dev/tty: no such device or address\n"
    assert proc.stderr == b""
    assert proc.returncode == 3


@pytest.mark.parametrize("how, sig", [
    (b"ab\x03", signal.SIGINT),      # Ctrl-C
    (b"ab\x1c", signal.SIGQUIT),     # Ctrl-backslash
    (None, signal.SIGTERM),          # kill from elsewhere
])
def test_signal_restores_terminal_and_ends_the_process(terminal, probe, how, sig):
    # Signal keys off before: the prompt switches them on and must switch them off again.
    term = terminal([probe], change_attrs=_attrs(lflag_off=termios.ISIG, iflag_off=termios.ICRNL))
    assert term.initial[LFLAG] & termios.ECHO
    _reading(term)
    if how is None:
        term.type(b"ab")
        time.sleep(0.1)
        term.proc.send_signal(sig)
    else:
        term.type(how)
    rc = term.finish()
    assert rc == -sig, f"exit {rc}, terminal shows {term.out!r}"
    attrs = term.attrs()
    assert attrs[LFLAG] & termios.ECHO, "echo left off"
    assert attrs == term.initial
    assert b"ab" not in term.out
    assert term.out.startswith(PROMPT)


def test_ignored_interrupt_stays_ignored(terminal, probe):
    term = terminal([probe], ignore_sigint=True)
    _reading(term)
    term.type(b"xx\x03")
    time.sleep(0.2)
    assert term.proc.poll() is None
    # The interrupt key flushed the pending line; what follows is the password.
    term.type(b"pw\n")
    assert term.finish() == 0
    assert term.out.endswith(b"password=pw\r\n")
    assert term.attrs() == term.initial


def test_vorn_interrupt_at_prompt(terminal, vorn_bin, tmp_path):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    out = tmp_path / "report.txt"
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "USER": "root", "TERM": "dumb"}
    term = terminal([vorn_bin, "-A", "-H", "127.0.0.1:1", "-O", str(out), "true"], env=env)
    # The prompt goes to the terminal although the report would go to a file.
    _reading(term)
    term.type(b"typed\x03")
    rc = term.finish()
    assert rc == -signal.SIGINT, f"exit {rc}, terminal shows {term.out!r}"
    assert term.attrs() == term.initial
    assert term.lflag() & termios.ECHO
    assert b"typed" not in term.out
    # Interrupted before the output file's turn came.
    assert not out.exists()
