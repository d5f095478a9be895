"""A hostile host on the phones' network: it serves well-formed descriptions of fake devices and
a description server that drips one byte a second, and floods the SSDP port with
announcements of both. Announcements go by broadcast to UDP 37493 as the app's own do.

usage: ssdp_flood.py <address> <fakes> <drip announcements> <seconds>
Prints "ready" once its servers listen, then "round=<n>" after each round of announcements
(every fake once, with missing, negative, empty and unreadable max-ages among them, then the
drip announcements, each naming its own Location on the dripping server). Ends after <seconds>.
At the end prints "drip-connections=<n>" (connections the dripping server accepted)."""
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ADDRESS = sys.argv[1]
FAKES, DRIPS, SECONDS = (int(a) for a in sys.argv[2:5])
END = time.monotonic() + SECONDS
SERVICE_TYPE = "urn:schemas-upnp-org:service:LumraWifiTransfer:1"


def fake_udn(n):
    return "uuid:0a1b2c3d-0000-4000-8000-%012d" % (900000 + n)


def description(udn):
    return ("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
            "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
            "<deviceType>urn:schemas-upnp-org:device:LumraWifiTransfer:1</deviceType>"
            "<friendlyName>fake</friendlyName><UDN>%s</UDN><serviceList><service>"
            "<serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:wifi-transfer:1"
            "</serviceId><SCPDURL>/scpd.xml</SCPDURL><controlURL>/control</controlURL>"
            "<eventSubURL>/event</eventSubURL></service></serviceList></device></root>"
            % (udn, SERVICE_TYPE)).encode()


SCPD = (b"<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
        b"<actionList/><serviceStateTable/></scpd>")


class Fakes(BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/scpd.xml":
            body = SCPD
        elif self.path.startswith("/fake/"):
            body = description(fake_udn(int(self.path[6:].split(".")[0])))
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


fakes = ThreadingHTTPServer((ADDRESS, 0), Fakes)
fakes.daemon_threads = True
threading.Thread(target=fakes.serve_forever, daemon=True).start()

drip = socket.socket()
drip.bind((ADDRESS, 0))
drip.listen(64)
accepted = [0]


def drip_one(connection):
    try:
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
        while time.monotonic() < END:
            connection.sendall(b" ")
            time.sleep(1)
    except OSError:
        pass
    connection.close()


def drip_serve():
    drip.settimeout(0.5)
    while time.monotonic() < END:
        try:
            connection, _ = drip.accept()
        except socket.timeout:
            continue
        accepted[0] += 1
        threading.Thread(target=drip_one, args=(connection,), daemon=True).start()


threading.Thread(target=drip_serve, daemon=True).start()


def alive(udn, location, cache_control):
    lines = ["NOTIFY * HTTP/1.1", "HOST: 255.255.255.255:37493"]
    if cache_control is not None:
        lines.append("CACHE-CONTROL: " + cache_control)
    lines += ["LOCATION: " + location, "NT: upnp:rootdevice", "NTS: ssdp:alive",
              "USN: %s::upnp:rootdevice" % udn]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


AGES = [None, "max-age=-5", "max-age=", "max-age=abc", "max-age=1800"]
fake_port = fakes.server_address[1]
drip_port = drip.getsockname()[1]
messages = [alive(fake_udn(n), "http://%s:%d/fake/%d.xml" % (ADDRESS, fake_port, n),
                  AGES[n % len(AGES)]) for n in range(FAKES)]
messages += [alive("uuid:drip-%d" % n, "http://%s:%d/d/%d.xml" % (ADDRESS, drip_port, n),
                   "max-age=1800") for n in range(DRIPS)]

sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sender.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
sender.bind((ADDRESS, 0))
print("ready", flush=True)
rounds = 0
while time.monotonic() < END:
    # About 2,000 a second, in small batches: a flood that the phones' sockets take in even on a
    # busy machine, so that what is measured is the phones' handling, not datagrams the kernel
    # dropped.
    for start in range(0, len(messages), 20):
        for m in messages[start:start + 20]:
            sender.sendto(m, ("255.255.255.255", 37493))
        time.sleep(0.01)
        if time.monotonic() >= END:
            break
    rounds += 1
    print("round=%d" % rounds, flush=True)
print("drip-connections=%d" % accepted[0], flush=True)
