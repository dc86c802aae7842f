import time
from helpers import run_vorn_json, parse_time
def test_big(home, sshd):
    for i in range(3):
        hosts=[sshd.addr, sshd.addr6]
        cmd = 'case "$SSH_CONNECTION" in ::1*) sleep 100;; *) head -c 300000000 /dev/zero | tr "\\0" x;; esac'
        t=time.monotonic()
        r, recs = run_vorn_json(["-d","-t","10","-l","root","-H"," ".join(hosts), cmd], home, timeout=200)
        for a,x in recs.items():
            print(a, x["exit_code"], len(x["result"]), parse_time(x["end_time"])-parse_time(x["start_time"]))
        print("run", time.monotonic()-t)
