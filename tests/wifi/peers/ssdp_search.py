"""A raw SSDP client for the device tests: sends M-SEARCH datagrams by broadcast on UDP 37493
and counts the answers. The device answers one datagram after the other, so once the answers to
a later probe search (from another socket) have arrived, every earlier datagram has been
handled: a count taken then is final, and no case waits for silence.

usage: ssdp_search.py <source address> <off-subnet address> <window ms> <udn> <device type>
                      <service type>
Prints one "case=count" line per case."""
import socket
import sys
import time

SOURCE, OFF_SUBNET, WINDOW_MS, UDN, DEVICE_TYPE, SERVICE_TYPE = sys.argv[1:7]
DEST = ("255.255.255.255", 37493)


def message(st, mx="0", man='"ssdp:discover"', pad=0, extra=""):
    lines = ["M-SEARCH * HTTP/1.1", "HOST: 255.255.255.255:37493", "MAN: " + man, "MX: " + mx]
    if pad:
        lines.append("X-Pad: " + "p" * pad)
    lines.append("ST: " + st)
    return ("\r\n".join(lines) + "\r\n" + extra + "\r\n").encode()


# The device drops a search that repeats one from the same address, port and ST within its
# window: every case and probe sends from a socket of its own.
class Client:
    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.bind((address, 0))
        self.sock.settimeout(10)

    def send(self, data):
        self.sock.sendto(data, DEST)

    def answers_until_probe(self):
        """Sends a probe search from a fresh socket, waits for its three answers, and returns
        the answers this client got before."""
        prober = Client(SOURCE)
        prober.send(message("upnp:rootdevice"))
        for _ in range(3):
            prober.sock.recvfrom(2048)
        prober.sock.close()
        seen = []
        self.sock.setblocking(False)
        try:
            while True:
                data, _ = self.sock.recvfrom(2048)
                seen.append(data)
        except BlockingIOError:
            pass
        self.sock.settimeout(10)
        return seen


def case(name, client, datagrams):
    for data in datagrams:
        client.send(data)
    print("%s=%d" % (name, len(client.answers_until_probe())), flush=True)


case("mx-3a", Client(SOURCE), [message("upnp:rootdevice", mx="3a")])
case("mx-empty", Client(SOURCE), [message("upnp:rootdevice", mx="")])
case("man-unquoted", Client(SOURCE), [message("upnp:rootdevice", man="ssdp:discover")])
case("all", Client(SOURCE), [message("ssdp:all")])
# 600 bytes: the ST line starts before byte 512 and ends after it, so only "ST: ssd" is read.
def prefix_length(pad):
    return len(message("X", pad=pad)) - len("ST: X\r\n\r\n")
cut = message("ssdp:all", pad=512 - 7 - prefix_length(1) + 1, extra="X-Tail: " + "t" * 80 + "\r\n")
assert cut[505:512] == b"ST: ssd" and len(cut) >= 600
case("cut-at-512", Client(SOURCE), [cut[:600]])
whole = message("upnp:rootdevice", extra="X-Tail: " + "t" * 600 + "\r\n")[:600]
case("whole-in-512", Client(SOURCE), [whole])

repeat = Client(SOURCE)
case("twice-in-window", repeat, [message("upnp:rootdevice"), message("upnp:rootdevice")])
time.sleep(int(WINDOW_MS) / 1000.0 + 0.1)
case("after-window", repeat, [message("upnp:rootdevice")])

off = Client(OFF_SUBNET)
off.send(message("ssdp:all"))
print("off-subnet=%d" % len(off.answers_until_probe()), flush=True)
