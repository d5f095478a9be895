"""Many hosts on the phones' network, one per address given (each address must be on an interface
of the namespace this runs in). Each host does one thing, named by <mode>:

  fakes       serves and announces 8 well-formed fake devices
  drip        announces 4 devices whose description server drips one byte a second
  slow<n>     announces one device whose description lists <n> services (300 without <n>),
              each service description answered after 4.5 s
  msearch     sends 20 M-SEARCH requests a second (MX 5), each from a new port
  msearch1    sends one M-SEARCH a second (MX 5) from a port of its own
  byebye      announces one device whose description is answered after 3 s, and says byebye
              for it after each announcement
  answers     serves 8 well-formed fake devices and sends their search answers, unasked, to
              the search-response ports 39400 to 39402 of the phones at 10.203.0.1 and
              10.203.0.2 instead of announcing them

Announcements go by broadcast to UDP 37493 as the app's own do; fakes never answer a search.

usage: ssdp_hosts.py <mode> <seconds> <address>...
Prints "ready" once its servers listen, then "round=<n>" after each round (every host's
announcements once, or a second of searches). Ends after <seconds>."""
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODE = sys.argv[1]
END = time.monotonic() + int(sys.argv[2])
ADDRESSES = sys.argv[3:]
SERVICE_TYPE = "urn:schemas-upnp-org:service:LumraWifiTransfer:1"
SCPD = (b"<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
        b"<actionList/><serviceStateTable/></scpd>")


def udn(host, n):
    return "uuid:0a1b2c3d-0000-4000-9000-%06d%06d" % (host, n)


def service(n):
    return ("<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:s%d"
            "</serviceId><SCPDURL>/scpd/%d.xml</SCPDURL><controlURL>/control/%d</controlURL>"
            "<eventSubURL>/event/%d</eventSubURL></service>" % (SERVICE_TYPE, n, n, n, n))


def description(device_udn, services):
    return ("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
            "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
            "<deviceType>urn:schemas-upnp-org:device:LumraWifiTransfer:1</deviceType>"
            "<friendlyName>fake</friendlyName><manufacturer>fake</manufacturer>"
            "<modelName>iPhone</modelName><UDN>%s</UDN><serviceList>%s</serviceList></device>"
            "</root>" % (device_udn, "".join(service(n) for n in range(services)))).encode()


class Host(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        host = self.server.host_index
        if MODE == "byebye":
            time.sleep(3)
        if self.path.startswith("/scpd/"):
            if SLOW_SERVICES:
                time.sleep(4.5)
            body = SCPD
        elif self.path.startswith("/d/"):
            n = int(self.path[3:].split(".")[0])
            if MODE == "drip":
                self.drip()
                return
            body = description(udn(host, n), SLOW_SERVICES or 1)
        else:
            self.send_error(404)
            return
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass

    def drip(self):
        try:
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
            while time.monotonic() < END:
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(1)
        except OSError:
            pass

    def log_message(self, *args):
        pass


def alive(device_udn, location):
    return ("NOTIFY * HTTP/1.1\r\nHOST: 255.255.255.255:37493\r\nCACHE-CONTROL: max-age=1800\r\n"
            "LOCATION: %s\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
            "USN: %s::upnp:rootdevice\r\n\r\n" % (location, device_udn)).encode()


SEARCH = (b"M-SEARCH * HTTP/1.1\r\nHOST: 255.255.255.255:37493\r\nMAN: \"ssdp:discover\"\r\n"
          b"MX: 5\r\nST: upnp:rootdevice\r\n\r\n")
SLOW_SERVICES = int(MODE[4:] or 300) if MODE.startswith("slow") else 0
DEVICES = 1 if SLOW_SERVICES else {"fakes": 8, "drip": 4, "byebye": 1, "answers": 8}.get(MODE, 0)


def byebye(device_udn):
    return ("NOTIFY * HTTP/1.1\r\nHOST: 255.255.255.255:37493\r\nNT: upnp:rootdevice\r\n"
            "NTS: ssdp:byebye\r\nUSN: %s::upnp:rootdevice\r\n\r\n" % device_udn).encode()


def answer(device_udn, location):
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nST: upnp:rootdevice\r\nEXT: \r\n"
            "USN: %s::upnp:rootdevice\r\nLOCATION: %s\r\n\r\n" % (device_udn, location)).encode()


# Where each message goes.
TARGETS = [(phone, port) for phone in ("10.203.0.1", "10.203.0.2") for port in (39400, 39401, 39402)] \
    if MODE == "answers" else [("255.255.255.255", 37493)]

rounds_of_messages = []
for index, address in enumerate(ADDRESSES):
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sender.bind((address, 0))
    messages = []
    if DEVICES:
        server = ThreadingHTTPServer((address, 0), Host)
        server.daemon_threads = True
        server.host_index = index
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        for n in range(DEVICES):
            location = "http://%s:%d/d/%d.xml" % (address, port, n)
            if MODE == "answers":
                messages.append(answer(udn(index, n), location))
            else:
                messages.append(alive(udn(index, n), location))
            if MODE == "byebye":
                messages.append(byebye(udn(index, n)))
    rounds_of_messages.append((address, sender, messages))

print("ready", flush=True)
rounds = 0
while time.monotonic() < END:
    if MODE == "msearch":
        # A round is a second of searching.
        for _ in range(20):
            for address, _, _ in rounds_of_messages:
                searcher = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                searcher.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
                searcher.bind((address, 0))
                searcher.sendto(SEARCH, ("255.255.255.255", 37493))
                searcher.close()
            time.sleep(0.05)
    elif MODE == "msearch1":
        for _, sender, _ in rounds_of_messages:
            sender.sendto(SEARCH, ("255.255.255.255", 37493))
        time.sleep(1)
    else:
        for _, sender, messages in rounds_of_messages:
            for m in messages:
                for target in TARGETS:
                    sender.sendto(m, target)
        time.sleep(1 if MODE == "byebye" else 0.2)
    rounds += 1
    print("round=%d" % rounds, flush=True)
