"""Private keys, signature algorithms and the authentication methods."""

import re

import pytest

from conftest import TEST_USER_PASSWORD
from reports import check_times
from runners import run_one, run_vorn_json
from servers.scripted import PASSWORD as SCRIPTED_PASSWORD

HANDSHAKE_FAILED = "ssh: handshake failed: "


def unable(*methods):
    return (HANDSHAKE_FAILED + "ssh: unable to authenticate, attempted methods "
            f"[{' '.join(methods)}], no supported methods remain")


def assert_ok(rec, output):
    assert (rec["success"], rec["exit_code"], rec["result"]) == (True, 0, output), rec
    check_times(rec)


def assert_fail(rec, code, text):
    assert (rec["success"], rec["exit_code"], rec["result"]) == (False, code, text), rec
    assert rec["end_time"] == rec["connect_time"], rec
    check_times(rec)


def _sshd_sig_algs(log, fingerprint):
    """Signature algorithms sshd saw for one RSA key: queries and signed requests."""
    return re.findall(rf"userauth_pubkey: \S+ (?:test pkalg|have) (\S+) (?:pkblob|signature for)"
                      rf" RSA {re.escape(fingerprint)}", log)


# ------------------------------------------------------------- accepted keys

KEY_FORMATS = ["ed25519", "ed25519-pkcs8", "ecdsa256", "ecdsa384", "ecdsa521",
               "ecdsa256-pem", "ecdsa384-pkcs8", "rsa", "rsa-pem", "rsa-pkcs8"]


@pytest.mark.parametrize("name", KEY_FORMATS)
def test_key_formats_with_sshd(make_home, sshd, keys, name):
    # The default key file, .ssh/id_rsa, whatever kind of key it holds.
    home = make_home(sshd.known_hosts(), keys[name].data)
    mark = sshd.log_mark()
    _, rec = run_one(["-d", "-l", "root", "echo key-ok"], home, sshd.addr)
    assert_ok(rec, "key-ok")
    assert "Accepted publickey for root from 127.0.0.1" in sshd.log_since(mark)
    if name.startswith("rsa"):
        # sshd announces rsa-sha2-512 and rsa-sha2-256; libssh prefers the SHA-512 form
        # when both are listed (its signature choice cannot be reordered).
        algs = _sshd_sig_algs(sshd.log_since(mark), keys[name].fingerprint)
        assert algs and set(algs) == {"rsa-sha2-512"}, algs


@pytest.mark.parametrize("wrapping", ["text before", "text after", "crlf lines"])
def test_key_inside_other_text(make_home, sshd, keys, wrapping):
    key = keys["ecdsa256-pem"].data
    data = {"text before": b"this file holds a key\nBag Attributes: none\n" + key,
            "text after": key + b"\ntrailing words\n",
            "crlf lines": key.replace(b"\n", b"\r\n")}[wrapping]
    home = make_home(sshd.known_hosts(), data)
    _, rec = run_one(["-d", "-l", "root", "echo key-ok"], home, sshd.addr)
    assert_ok(rec, "key-ok")


def test_key_file_option_wins_over_the_default(make_home, sshd, keys):
    home = make_home(sshd.known_hosts(), keys["unauthorized"].data)
    other = home.write_key(keys["ecdsa384"].data, name="work_key")
    _, rec = run_one(["-d", "-l", "root", "-K", other, "echo key-ok"], home, sshd.addr)
    assert_ok(rec, "key-ok")


@pytest.mark.parametrize("listener,rsa_alg", [
    ("sig-noext", "ssh-rsa"),       # no server-sig-algs at all
    ("sig-other", "ssh-rsa"),       # a list without any RSA algorithm
    ("sig-sha256", "rsa-sha2-256"),
    ("sig-sha512", "rsa-sha2-512"),
    ("sig-both", "rsa-sha2-512"),   # libssh prefers SHA-512 when both are listed
])
@pytest.mark.parametrize("name", ["rsa", "rsa-pem", "ed25519", "ecdsa256"])
def test_signature_algorithm_follows_server_sig_algs(make_home, scripted, keys,
                                                     listener, rsa_alg, name):
    expected = {"ed25519": "ssh-ed25519", "ecdsa256": "ecdsa-sha2-nistp256"}.get(name, rsa_alg)
    home = make_home(scripted.known_hosts(), keys[name].data)
    user = f"sig-{listener}-{name}"
    mark = scripted.records.mark()
    _, rec = run_one(["-d", "-l", user, "x"], home, scripted.addr(listener))
    assert_ok(rec, f"{listener}-ok")
    signed = scripted.records.since(mark, user=user, event="publickey-signed")
    assert [(s["request_alg"], s["sig_alg"]) for s in signed] == [(expected, expected)]


# ---------------------------------------------------- keys that cannot sign (-6)

KEY_ERRORS = {
    "empty": "ssh: no key found",
    "openssh-public": "ssh: no key found",
    "encrypted-pem": "ssh: this private key is passphrase protected",
    "encrypted-openssh": "ssh: this private key is passphrase protected",
    "cert-first": 'ssh: unsupported key type "CERTIFICATE"',
    "encrypted-pkcs8": 'ssh: unsupported key type "ENCRYPTED PRIVATE KEY"',
    "public-pem": 'ssh: unsupported key type "PUBLIC KEY"',
}


@pytest.mark.parametrize("name", KEY_ERRORS)
def test_unusable_key_fails_every_host_without_traffic(make_home, sshd, scripted, keys, name):
    home = make_home(sshd.known_hosts() + scripted.known_hosts(), keys[name].data)
    hosts = [sshd.addr, scripted.addr("close")]
    mark = scripted.records.mark()
    r, recs = run_vorn_json(["-d", "-l", "root", "-H", " ".join(hosts), "true"], home)
    assert sorted(recs) == sorted(hosts), str(r)
    for addr in hosts:
        assert_fail(recs[addr], -6, KEY_ERRORS[name])
    # The key is parsed before anything is sent: nobody was contacted.
    assert scripted.records.since(mark, listener="close") == []


def test_empty_password_means_no_key(make_home, scripted, keys):
    # -A reads no key file; an empty password leaves no credentials at all.
    home = make_home(scripted.known_hosts(), keys["ed25519"].data)
    _, rec = run_one(["-d", "-A", "-l", "root", "x"], home, scripted.addr("none"), password="")
    assert_fail(rec, -6, "ssh: no key found")


# ----------------------------------------------------------- refused (-2)


@pytest.mark.parametrize("name", ["unauthorized", "revoked"])
def test_key_not_accepted_by_sshd(make_home, sshd, keys, name):
    home = make_home(sshd.known_hosts(), keys[name].data)
    _, rec = run_one(["-d", "-l", "root", "true"], home, sshd.addr)
    assert_fail(rec, -2, unable("none", "publickey"))


def test_wrong_password_sshd(home, sshd, test_user):
    _, rec = run_one(["-d", "-A", "-l", test_user, "true"], home, sshd.addr,
                     password="not-the-password")
    assert_fail(rec, -2, unable("none", "password"))


@pytest.mark.parametrize("listener,password,methods", [
    ("password", "not-the-password", ["none", "password"]),
    ("password", None, ["none"]),          # a key, but the server takes passwords only
    ("kbdint", SCRIPTED_PASSWORD, ["none"]),
    ("kbdint", None, ["none"]),
    ("pubkey", SCRIPTED_PASSWORD, ["none"]),
])
def test_method_refused_by_scripted_server(home, scripted, listener, password, methods):
    user = f"refused-{listener}-{password is None}"
    args = ["-d", "-l", user] + (["-A"] if password is not None else []) + ["true"]
    mark = scripted.records.mark()
    _, rec = run_one(args, home, scripted.addr(listener), password=password)
    assert_fail(rec, -2, unable(*methods))
    events = [r["event"] for r in scripted.records.since(mark, user=user)]
    # keyboard-interactive is never tried.
    assert "kbdint" not in events
    if listener == "password" and password:
        assert [r["password"] for r in scripted.records.since(mark, event="password")] \
            == [password]


# --------------------------------------------------------------- passwords


def test_password_with_sshd(home, sshd, test_user):
    mark = sshd.log_mark()
    _, rec = run_one(["-d", "-A", "-l", test_user, "id -un"], home, sshd.addr,
                     password=TEST_USER_PASSWORD)
    assert_ok(rec, test_user)
    log = sshd.log_since(mark)
    assert f"Accepted password for {test_user} from 127.0.0.1" in log
    assert "Accepted publickey" not in log


def test_password_wins_over_a_key(home, keys, scripted, sshd, test_user):
    # The home's .ssh/id_rsa is authorized on sshd; with -A, and even with -K, the
    # password is what authenticates.
    key = home.write_key(keys["ecdsa256"].data, name="extra")
    mark = sshd.log_mark()
    _, rec = run_one(["-d", "-A", "-K", key, "-l", test_user, "id -un"], home, sshd.addr,
                     password=TEST_USER_PASSWORD)
    assert_ok(rec, test_user)
    log = sshd.log_since(mark)
    assert "Accepted password" in log and "userauth_pubkey" not in log

    user = "precedence"
    mark = scripted.records.mark()
    _, rec = run_one(["-d", "-A", "-l", user, "x"], home, scripted.addr("password"),
                     password=SCRIPTED_PASSWORD)
    assert_ok(rec, "password-ok")
    events = [r["event"] for r in scripted.records.since(mark, user=user)]
    assert "password" in events
    assert not [e for e in events if e.startswith("publickey")]


@pytest.mark.parametrize("password", [None, "unused-password"])
def test_server_accepting_none(home, scripted, password):
    user = f"none-{password is None}"
    args = ["-d", "-l", user] + (["-A"] if password else []) + ["x"]
    mark = scripted.records.mark()
    _, rec = run_one(args, home, scripted.addr("none"), password=password)
    assert_ok(rec, "none-ok")
    events = {r["event"] for r in scripted.records.since(mark, user=user)}
    assert not events & {"password", "publickey-query", "publickey-signed", "kbdint"}
