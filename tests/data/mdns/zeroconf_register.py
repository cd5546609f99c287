#!/usr/bin/python3
"""Registers one "_evelgrin._udp.local" service with python3-zeroconf, an mDNS stack
written independently of ours, for the interop test. Run only inside the test's own
network namespace.

usage: zeroconf_register.py INSTANCE HOST PORT ADDRESS

Prints "registered" once the service is announced and answers until SIGTERM (or for at
most 60 s). Exits 3 after printing "no-zeroconf: ..." when the package is missing.
"""
import signal
import socket
import sys
import threading

try:
    from zeroconf import IPVersion, ServiceInfo, Zeroconf
except ImportError as error:
    print("no-zeroconf:", error, flush=True)
    sys.exit(3)


def main():
    instance, host, port, address = sys.argv[1:5]
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    zc = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)
    info = ServiceInfo(
        "_evelgrin._udp.local.",
        f"{instance}._evelgrin._udp.local.",
        addresses=[socket.inet_aton(address)],
        port=int(port),
        server=f"{host}.",
        properties={"model": "3"},
    )
    zc.register_service(info)
    print("registered", flush=True)
    stop.wait(60)
    zc.unregister_service(info)
    zc.close()


if __name__ == "__main__":
    main()
