"""GUPnP's control point as a peer of our device: found through gupnp_announce, it fetches our
description over HTTP and calls FileShareReq.

usage: gupnp_control_point.py <interface> <location> <udn> <service type> <inFiles value>
Prints "outRetCode=<value>" once the call is answered."""
import sys

from gupnp_announce import announced_context  # first: it picks the GUPnP version

from gi.repository import GLib, GObject, GUPnP  # noqa: E402

interface, location, udn, service_type, files = sys.argv[1:6]
context, group = announced_context(interface, location, udn, service_type)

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
