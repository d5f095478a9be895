"""A GUPnP root device serving the app's description, as a peer of our control point. Our
control point finds devices by broadcast, which GUPnP does not speak, so this script sends it a
search response itself, from this host's address, naming the GUPnP device's Location.

usage: gupnp_root_device.py <interface> <address> <folder> <control point host>
                            <control point port>
FileShareReq answers outRetCode "gupnp-ok", or fault 402 when inUuid is "fault".
Prints "ready=<location>" once the search response is sent."""
import socket
import sys

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

interface, address, folder, host, port = sys.argv[1:6]
context = GUPnP.Context.new(interface, 0)
device = GUPnP.RootDevice.new(context, "description.xml", folder)
service_type = "urn:schemas-upnp-org:service:LumraWifiTransfer:1"
service = device.get_service(service_type)


def on_request(service, action):
    uuid = action.get_value("inUuid", GObject.TYPE_STRING)
    if uuid == "fault":
        action.return_error(402, "Invalid Args")
        return
    action.set_value("outRetCode", GObject.Value(GObject.TYPE_STRING, "gupnp-ok"))
    action.return_success()


service.connect("action-invoked::FileShareReq", on_request)
device.set_available(True)

location = device.get_location()
udn = device.get_udn()
answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: %s\r\n"
          "ST: upnp:rootdevice\r\nUSN: %s::upnp:rootdevice\r\n\r\n" % (location, udn))
sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sender.bind((address, 0))
sender.sendto(answer.encode(), (host, int(port)))
print("ready=%s" % location, flush=True)
loop = GLib.MainLoop()
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
