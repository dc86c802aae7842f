#!/usr/bin/python3
"""Writes the seed corpora under fuzz/corpus/<target>/ in each target's input layout.

The seeds are committed; run this again only after changing a layout or adding cases. Key and
known_hosts seeds are made from the unit tests' data under tests/unit/data.
"""
import base64
import pathlib
import re
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
DATA = ROOT / "tests" / "unit" / "data"


def write(target, seeds):
    d = CORPUS / target
    if d.exists():
        shutil.rmtree(d)
    d.mkdir(parents=True)
    for name, data in seeds.items():
        (d / name).write_bytes(data)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def hosts():
    def seed(sep_mode, groups, text, sep=b""):
        head = bytes([sep_mode]) + sep + bytes([len(groups)])
        for g in groups:
            head += bytes([len(g)]) + g
        return head + text

    return {
        "plain_lines": seed(0, [], b"h1\nh2:2022\n# comment\n\n  h3  \nh1 # primary\n"),
        "sections": seed(0, [b"web", b"db"], b"[web]\nh1\n[db]\nh2\n[]\nh3\n[web-1]\nh4\n[a]b]\nh5\n"),
        "crlf_sections": seed(2, [b"web"], b"[web]\r\nh1\r\n \t[ web ]\t\r\nh2\r\n[db]\r\nh3\r\n"),
        "host_string": seed(1, [], b"h1  h2 #h3 h4 \th5\n "),
        "unicode_space": seed(0, [b"g"], "\u3000h1\u00a0\n[g]\n\u2028h2\u2029\n\u0085h3\u202f\n".encode()),
        "invalid_bytes": seed(0, [], b"\xe2\x80h1\xe3\x80\x80\n\xc2h2\xa0\n\xe2\x80\x8b"),
        "custom_sep": seed(4, [], b"a,b,,c, d ,#e", sep=b","),
        "long_sep": seed(7, [b"x"], b"[x]--h1----h2--", sep=b"----"),
    }


def cli():
    def args(*a, version=True):
        return bytes([1 if version else 0]) + b"\0".join(a)

    def lit(text):
        return b"\x02" + text

    def quote(text):
        return b"\x04" + text

    return {
        "example_local": args(b"-h", b"hosts", b"-l", b"quenlot", b"date -u"),
        "many_options": args(b"-H", b"192.0.2.10:2022 192.0.2.11", b"-p", b"010", b"-t", b"0x1_0",
                             b"--json", b"-q", b"--datetime", b"-O", b"out.txt", b"-i", b"python",
                             b"--kestrid", b"-k", b"-A=false", b"uptime", b"-q"),
        "help": args(b"--help"),
        "help_topic": args(b"-help", b"uptime"),
        "version": args(b"-v", b"uptime"),
        "no_version": args(b"--version", version=False),
        "combined_letters": args(b"-kq", b"-H", b"h1", b"uptime"),
        "lists": args(b"-g", b"a, b", b"-g", b"c", b"--params=x, y,,\xe3\x80\x80z", b"--", b"-x"),
        "two_forms": args(b"-h", b"a", b"--hosts-file", b"b"),
        "bad_int": args(b"--timeout=ten"),
        "big_int": args(b"-t", b"-99999999999999999999"),
        "bad_syntax": args(b"---x"),
        "bad_syntax_eq": args(b"-=x"),
        "bad_bool": args(b"--json=maybe"),
        "missing_value": args(b"-H", b"h", b"-t"),
        "lone_dash": args(b"-", b"-q"),
        "empty": args(),
        "lit_hex": lit(b"0x_1F"),
        "lit_bin": lit(b"-0b1010"),
        "lit_octal": lit(b"+0o17"),
        "lit_leading_zero": lit(b"010"),
        "lit_max": lit(b"9223372036854775807"),
        "lit_min": lit(b"-9223372036854775808"),
        "lit_over": lit(b"9223372036854775808"),
        "lit_double_underscore": lit(b"1__2"),
        "lit_prefix_only": lit(b"0x"),
        "quote_ascii": quote(b'say "hi" \\ now\t\n'),
        "quote_controls": quote(b"\x00\x07\x08\x0b\x0c\x1b\x7f"),
        "quote_invalid": quote(b"\xff\xe2\x82 \xed\xa0\x80"),
        "quote_nonprintable": quote(
            "\u00a0\u00ad\u200b\u2028\ufeff\U000e0001\U0010fffd\ufffe".encode()),
        "quote_printable": quote("h\u00e9llo \u20ac \U0001d11e".encode()),
    }


PEM = re.compile(rb"-----BEGIN ([A-Z0-9 #]+)-----\r?\n(.*?)-----END \1-----", re.S)
LABELS = [b"RSA PRIVATE KEY", b"PRIVATE KEY", b"EC PRIVATE KEY", b"DSA PRIVATE KEY",
          b"OPENSSH PRIVATE KEY"]


def keys():
    seeds = {}
    for f in sorted((DATA / "keys").iterdir()):
        if f.suffix == ".pub":
            continue
        raw = f.read_bytes()
        seeds["file_" + f.name] = b"\x00" + raw
        m = PEM.search(raw)
        if not m or m.group(1) not in LABELS or b":" in m.group(2):
            continue
        body = base64.b64decode(b"".join(m.group(2).split()))
        seeds["body_" + f.name] = bytes([LABELS.index(m.group(1)) + 1]) + body
    return seeds


def known_hosts():
    def pub(name):
        kind, b64 = (DATA / "keys" / name).read_text().split()[:2]
        return kind, b64

    ed_t, ed = pub("ed25519_openssh.pub")
    rsa_t, rsa = pub("rsa_openssh.pub")
    ec_t, ec = pub("ecdsa256_openssh.pub")
    blob = base64.b64decode(ed)[:63]

    def seed(port_index, host, text):
        return bytes([port_index, len(host)]) + host + bytes([len(blob)]) + blob + text

    text = "\n".join([
        "# comment line",
        f"h1,H2,10.0.0.1 {ed_t} {ed} trailing comment",
        f"[h3]:2222 {rsa_t} {rsa}",
        f"*.example.com,!bad.example.com {ec_t} {ec}",
        f"@revoked h1 {rsa_t} {rsa}",
        f"@cert-authority *.example.com {ed_t} {ed}",
        f"h?\t{ec_t}\t{ec}\r",
        f"h4 {ed_t} not-base64!",
        f"h5 ssh-dss {ed}",
        "",
    ]).encode()
    seeds = {
        "mixed_port22": seed(0, b"h1", text),
        "mixed_port2222": seed(1, b"h3", text),
        "wildcard": seed(0, b"www.example.com", text),
        "negated": seed(0, b"bad.example.com", text),
    }
    hashed = (DATA / "known_hosts" / "hashed_by_ssh_keygen").read_bytes()
    seeds["hashed"] = seed(0, b"localhost", hashed)
    return seeds


def json():
    strings = {
        "html": b"<b>&amp;</b>",
        "controls": b"tab\tnl\ncr\rbs\x08ff\x0cesc\x1b[31mnul\x00del\x7f",
        "quotes": b"\"\\/",
        "separators": "a\u2028b\u2029c".encode(),
        "lone_ff": b"\xff",
        "truncated": b"\xe2\x82 \xf0\x9f\x98",
        "surrogate": b"\xed\xa0\x80\xed\xbf\xbf",
        "overlong": b"\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf",
        "past_max": b"\xf4\x90\x80\x80\xf5\x80",
        "unicode": "h\u00e9llo \u20ac \U0001d11e \ufffd".encode(),
    }
    seeds = {"string_" + k: b"\x00" + v for k, v in strings.items()}

    def record(rid, code, flags, times, addr, result):
        out = u64(rid) + u64(code) + bytes([flags])
        for t in times:
            out += u64(t)
        return out + bytes([len(addr)]) + addr + struct.pack("<H", len(result)) + result

    base = 1710000000 * 10**9
    recs = (record(1, 0, 1, [base, base + 120000000, base + 3400000000], b"192.0.2.10:2022",
                   b"ok\n")
            + record(2, -4, 0, [base, 0, base + 60 * 10**9], b"h2", b"out\ntimed out.")
            + record(3, -5, 0b100, [base, 0, base + 1], b"h\xff3", b"killed by signal"))
    seeds["records_utc"] = b"\x01" + recs
    seeds["records_east"] = b"\x03" + recs
    seeds["records_west"] = b"\x05" + recs
    seeds["records_seconds_offset"] = b"\x07" + recs
    seeds["records_before_1970"] = b"\x01" + record(-1, -6, 1, [-1, -10**9 - 5, -(2**63)], b"", b"")
    seeds["records_none"] = b"\x01"
    return seeds


def result_line():
    base = 1710000000 * 10**9

    def seed(flags, code, zone, rid, took, end, addr, result):
        return (bytes([flags, code & 0xFF, zone]) + u64(rid) + u64(took) + u64(end) + addr
                + b"\0" + result)

    PAINT, DT, ONE, QUIET, NOCOLOR, OK, ZERO = 32, 16, 4, 8, 2, 1, 64
    return {
        "plain": seed(NOCOLOR, 1, 0, 2, 3400000000, base, b"h1", b"oops"),
        "timed_out": seed(PAINT | OK, -4, 0, 1, 2500000000, base, b"h2",
                          b"a timed out. b\ntimed out."),
        "killed": seed(PAINT, -5, 1, 3, 500000000, base, b"h3", b"killed by signal"),
        "one_line": seed(PAINT | ONE | OK, 0, 0, 4, 1500000000, base, b"h4", b"a\nb"),
        "quiet": seed(PAINT | QUIET, -2, 0, 5, 0, base, b"h5", b""),
        "datetime": seed(DT | NOCOLOR, 0, 2, 6, 59600000000, base + 120000000, b"h6", b"x"),
        "datetime_zero": seed(DT | ZERO, -3, 3, 7, 10**9, 0, b"h7", b"dial timeout"),
        "empty": b"",
    }


def dial_address():
    # The whole input is the address.
    return {
        "name_port": b"h1.example:2022",
        "service": b"localhost:ssh",
        "literal_service": b"127.0.0.1:http",
        "v6": b"[::1]:22",
        "v6_zone": b"[fe80::1%lo]:max",
        "leading_zeros": b"h1:000000000000022",
        "too_large": b"localhost:65558",
        "unknown_service": b"h1:nope",
        "nul_host": b"127.0.0.1\0junk:22",
        "nul_port": b"h1:2\x002",
        "no_port": b"h1",
        "empty_port": b"h1:",
        "bare_v6": b"fe80::1",
        "brackets": b"[h1]x:2]2",
        "open_bracket": b"[::1:22",
    }


def target_list():
    # The whole input is the list.
    return {
        "ranges": b"web[01-40],10.0.1.[1-9,20]:2222",
        "two_ranges": b"r[1-2]n[1-3]",
        "v6": b"[::1]:2222,::1,[fe80::1%lo],fe[80-81]::1",
        "port_ranges": b"h[1-2]:[80-81],[::1]:[2201-2204],h:ssh",
        "spaces": b" a , b ,\tc",
        "backwards": b"web[9-1]",
        "unclosed": b"web[01-40",
        "padding": b"web[1-010],web[01-0100]",
        "colons": b"web1:22:33",
        "too_many": b"r[1-1000]n[1-1001]",
        "utf8": b"b\xc3\xa9ta[1-2]",
        "empty": b"a,,b",
    }


def system_hosts():
    def seed(name, text):
        return bytes([len(name)]) + name + text

    return {
        "plain": seed(b"web-001", b"127.0.0.1 localhost\n10.0.0.1 web-001 www\n"),
        "aliases_case": seed(b"WWW", b"# ads\n0.0.0.0 ad1.example\n10.0.0.1 canon www # c\n"),
        "every_line": seed(b"web", b"10.0.0.2 web\n::1 web\n127.0.0.1\tweb\r\n10.0.0.2 WEB\n"),
        "address_forms": seed(b"h", b"10.1 h\n0x7f000001 h\n10.0.0.1/8 h\n::ffff:1.2.3.4 h\n"
                                    b"fe80::1%lo h\n1.2.3.256 h\n"),
        "localhost": seed(b"localhost", b"10.0.0.1 other\n"),
        "localhost_listed": seed(b"localhost", b"127.0.0.2 localhost\n::1 localhost\n"),
        "dotted_08": seed(b"1.2.3.08", b"10.0.0.1 1.2.3.08\n"),
        "v6_network": seed(b"::1/128", b""),
        "onion": seed(b"web.onion", b"10.0.0.1 web.onion\n"),
        "trailing_dot": seed(b"web.", b"10.0.0.1 web.\n10.0.0.2 web\n"),
        "no_newline": seed(b"web", b"10.0.0.1 web"),
    }


def main():
    write("hosts", hosts())
    write("cli", cli())
    write("keys", keys())
    write("known_hosts", known_hosts())
    write("json", json())
    write("result_line", result_line())
    write("dial_address", dial_address())
    write("system_hosts", system_hosts())
    write("target_list", target_list())


if __name__ == "__main__":
    main()
