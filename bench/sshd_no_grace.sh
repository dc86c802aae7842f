#!/bin/sh
# The fleet's sshd without its login grace time (VORN_SANDBOX_SSHD for bench/per_host.py): under
# valgrind, or with a known_hosts of 100,000 lines read per connection, a client can take minutes
# between connecting and logging in, and the sshd would drop it after 120 s.
exec /usr/sbin/sshd -o LoginGraceTime=0 "$@"
