"""What the GUPnP peers share: our device speaks SSDP by broadcast on its own port, which GUPnP
does not, so a GSSDP resource group announces our device's Location on the standard multicast
group for GUPnP's control point to find."""
import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GSSDP, GUPnP  # noqa: E402


def announced_context(interface, location, udn, service_type):
    """A context on the interface in which our device at `location` is announced."""
    context = GUPnP.Context.new(interface, 0)
    group = GSSDP.ResourceGroup.new(context)
    group.add_resource_simple("upnp:rootdevice", udn + "::upnp:rootdevice", location)
    group.add_resource_simple(service_type, udn + "::" + service_type, location)
    group.set_available(True)
    return context, group
