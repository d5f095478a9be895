"""GUPnP's control point as a peer of our device. Our device speaks SSDP by broadcast on its own
port, which GUPnP does not, so a GSSDP resource group here announces our device's Location on
the standard multicast group; GUPnP's control point then fetches our description over HTTP and
calls FileShareReq.

usage: gupnp_control_point.py <interface> <location> <udn> <service type> <inFiles value>
Prints "outRetCode=<value>" once the call is answered."""
import sys

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GSSDP, GUPnP  # noqa: E402

interface, location, udn, service_type, files = sys.argv[1:6]
context = GUPnP.Context.new(interface, 0)
group = GSSDP.ResourceGroup.new(context)
group.add_resource_simple("upnp:rootdevice", udn + "::upnp:rootdevice", location)
group.add_resource_simple(service_type, udn + "::" + service_type, location)
group.set_available(True)

loop = GLib.MainLoop()
done = []


def on_proxy(control_point, proxy):
    if done:
        return
    done.append(True)
    action = GUPnP.ServiceProxyAction.new_from_list(
        "FileShareReq", ["inUuid", "inFiles"], ["gupnp-peer", files])
    try:
        proxy.call_action(action, None)
        ok, values = action.get_result_list(["outRetCode"], [GObject.TYPE_STRING])
        print("outRetCode=%s" % values[0], flush=True)
    except GLib.Error as error:
        print("error=%s" % error.message, flush=True)
    loop.quit()


control_point = GUPnP.ControlPoint.new(context, service_type)
control_point.connect("service-proxy-available", on_proxy)
control_point.set_active(True)
GLib.timeout_add_seconds(30, loop.quit)
loop.run()
