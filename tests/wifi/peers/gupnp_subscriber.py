"""GUPnP's control point subscribed to our device's service events; it finds our device
through gupnp_announce.

usage: gupnp_subscriber.py <interface> <location> <udn> <service type> <variable> <count>
Prints "subscribed" once the subscription is asked for, then "<variable>=<value>" for each
event received; ends after <count> events, or after 30 s."""
import sys

from gupnp_announce import announced_context  # first: it picks the GUPnP version

from gi.repository import GLib, GObject, GUPnP  # noqa: E402

interface, location, udn, service_type, variable, count = sys.argv[1:7]
context, group = announced_context(interface, location, udn, service_type)

loop = GLib.MainLoop()
proxies = []
received = []


def on_notify(proxy, name, value, *unused):
    received.append(value)
    print("%s=%s" % (name, value), flush=True)
    if len(received) >= int(count):
        loop.quit()


def on_proxy(control_point, proxy):
    if proxies:
        return
    proxies.append(proxy)  # kept: the subscription ends with the proxy
    proxy.add_notify(variable, GObject.TYPE_STRING, on_notify)
    proxy.set_subscribed(True)
    print("subscribed", flush=True)


control_point = GUPnP.ControlPoint.new(context, service_type)
control_point.connect("service-proxy-available", on_proxy)
control_point.set_active(True)
GLib.timeout_add_seconds(30, loop.quit)
loop.run()
