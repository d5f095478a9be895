#pragma once

#include <memory>
#include <string>

#include "wifi/upnp/CgHttp.h"
#include "wifi/upnp/CgXmlNode.h"

namespace lumra::upnp {

inline constexpr const char* kSoapContentType = "text/xml; charset=\"utf-8\"";
inline constexpr const char* kSoapXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
inline constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kSoapEncodingStyle = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* kUpnpControlNamespace = "urn:schemas-upnp-org:control-1-0";
inline constexpr const char* kQueryStateVariableAction =
    "\"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"";

// An "s:Envelope" with its "s:Body"; `body` points at the body element.
std::unique_ptr<CgXmlNode> soapEnvelope(CgXmlNode** body);
// XML declaration plus the serialised envelope.
std::string soapSerialize(const CgXmlNode& envelope);

// The Body of an incoming request: the root's child "<p>:Body" where xmlns:<p> names the SOAP
// envelope namespace. Null when there is none.
CgXmlNode* soapRequestBody(const CgXmlNode& envelope);
// The first element inside the Body of a reply.
CgXmlNode* soapResponseBodyElement(const CgXmlNode& envelope);

// A 200 reply carrying the envelope.
CgHttpResponse soapResponse(const CgXmlNode& envelope);
// The 500 fault with a UPnP error code and description.
CgHttpResponse soapFault(int code, const std::string& description);
// Reads the UPnP error code and description of a fault reply; false when it has none.
bool soapReadFault(const CgXmlNode& envelope, int& code, std::string& description);

// Posts a SOAP request; a 405 reply makes it try once more as M-POST with MAN and
// 01-SOAPACTION. The reply body is parsed into `envelope` when it is XML.
CgHttpResponse soapPost(CgHttpRequest& request, const std::string& host, int port,
                        std::unique_ptr<CgXmlNode>& envelope);

}  // namespace lumra::upnp
