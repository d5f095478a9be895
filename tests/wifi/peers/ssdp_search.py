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


# The device keeps one time per duplicate slot (sum of address, port and ST bytes modulo 101),
# so a search whose slot another search used a moment ago would be dropped as a repeat: every
# case and probe picks a socket whose slot has been quiet for a second.
USED_SLOTS = {}


def slot_is_quiet(slot):
    return time.monotonic() - USED_SLOTS.get(slot, -10.0) > 1.0


class Client:
    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.bind((address, 0))
        self.sock.settimeout(10)

    def slot(self, st):
        key = self.sock.getsockname()[0] + str(self.sock.getsockname()[1]) + st
        return sum(key.encode()) % 101

    def send(self, data, st):
        USED_SLOTS[self.slot(st)] = time.monotonic()
        self.sock.sendto(data, DEST)

    def answers_until_probe(self):
        """Sends a probe search from a fresh socket, in a duplicate slot no earlier search used,
        waits for its three answers, and returns the ST values this client got before."""
        prober, probe = quiet_client(SOURCE, (UDN, DEVICE_TYPE, SERVICE_TYPE, "upnp:rootdevice"))
        prober.send(message(probe), probe)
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


def quiet_client(address, targets):
    """A client with a quiet slot for one of the targets, and that target."""
    for _ in range(100):
        client = Client(address)
        for st in targets:
            if slot_is_quiet(client.slot(st)):
                return client, st
        client.sock.close()
    raise RuntimeError("no quiet duplicate slot")


def fresh(address, st):
    return quiet_client(address, (st,))[0]


def case(name, client, datagrams):
    for data, st in datagrams:
        client.send(data, st)
    print("%s=%d" % (name, len(client.answers_until_probe())), flush=True)


case("mx-3a", fresh(SOURCE, "upnp:rootdevice"), [(message("upnp:rootdevice", mx="3a"), "upnp:rootdevice")])
case("mx-empty", fresh(SOURCE, "upnp:rootdevice"), [(message("upnp:rootdevice", mx=""), "upnp:rootdevice")])
case("man-unquoted", fresh(SOURCE, "upnp:rootdevice"), [(message("upnp:rootdevice", man="ssdp:discover"), "upnp:rootdevice")])
case("all", fresh(SOURCE, "ssdp:all"), [(message("ssdp:all"), "ssdp:all")])
# 600 bytes: the ST line starts before byte 512 and ends after it, so only "ST: ssd" is read.
def prefix_length(pad):
    return len(message("X", pad=pad)) - len("ST: X\r\n\r\n")
cut = message("ssdp:all", pad=512 - 7 - prefix_length(1) + 1, extra="X-Tail: " + "t" * 80 + "\r\n")
assert cut[505:512] == b"ST: ssd" and len(cut) >= 600
case("cut-at-512", fresh(SOURCE, "ssd"), [(cut[:600], "ssd")])
whole = message("upnp:rootdevice", extra="X-Tail: " + "t" * 600 + "\r\n")[:600]
case("whole-in-512", fresh(SOURCE, "upnp:rootdevice"), [(whole, "upnp:rootdevice")])

repeat = fresh(SOURCE, "upnp:rootdevice")
case("twice-in-window", repeat, [(message("upnp:rootdevice"), "upnp:rootdevice"),
                                 (message("upnp:rootdevice"), "upnp:rootdevice")])
time.sleep(int(WINDOW_MS) / 1000.0 + 0.1)
case("after-window", repeat, [(message("upnp:rootdevice"), "upnp:rootdevice")])

off = fresh(OFF_SUBNET, "ssdp:all")
off.send(message("ssdp:all"), "ssdp:all")
print("off-subnet=%d" % len(off.answers_until_probe()), flush=True)
