/*
 * Builds, reads and posts SOAP envelopes for UPnP control. soapEnvelope makes an envelope with its
 * body; soapResponse turns one into a 200 reply, and soapFault builds a 500 reply carrying a UPnP
 * error. On the client side, soapPost sends a request and parses the reply, which
 * soapResponseBodyElement and soapReadFault then read.
 */
#include "wifi/upnp/CgSoap.h"

#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

std::unique_ptr<CgXmlNode> soapEnvelope(CgXmlNode** body) {
  auto envelope = std::make_unique<CgXmlNode>("s:Envelope");
  envelope->setAttribute("xmlns:s", kSoapEnvelopeNamespace);
  envelope->setAttribute("s:encodingStyle", kSoapEncodingStyle);
  CgXmlNode* b = envelope->addChild("s:Body");
  // The body stays owned by the envelope, so the pointer is valid only while the envelope lives.
  if (body) *body = b;
  return envelope;
}

std::string soapSerialize(const CgXmlNode& envelope) {
  return std::string(kSoapXmlDeclaration) + envelope.serialize();
}

CgXmlNode* soapRequestBody(const CgXmlNode& envelope) {
  for (const auto& [name, value] : envelope.attributes) {
    // The request's own prefix for the envelope namespace names its body: "xmlns:SOAP-ENV" gives
    // "SOAP-ENV:Body" and a bare "xmlns" gives "Body". Attributes naming any other namespace are
    // skipped.
    if (name.find("xmlns") == std::string::npos || value != kSoapEnvelopeNamespace) continue;
    std::size_t colon = name.find(':');
    std::string bodyName =
        colon == std::string::npos ? std::string("Body") : name.substr(colon + 1) + ":Body";
    return envelope.child(bodyName);
  }
  return nullptr;
}

CgXmlNode* soapResponseBodyElement(const CgXmlNode& envelope) {
  if (envelope.children.empty()) return nullptr;
  // The root's first child is taken as the body without checking its name, and the first element
  // in it is the action reply or the fault.
  const CgXmlNode* body = envelope.children.front().get();
  return body->children.empty() ? nullptr : body->children.front().get();
}

CgHttpResponse soapResponse(const CgXmlNode& envelope) {
  CgHttpResponse response;
  response.statusCode = 200;
  response.setBody(soapSerialize(envelope), kSoapContentType);
  return response;
}

CgHttpResponse soapFault(int code, const std::string& description) {
  CgXmlNode* body = nullptr;
  auto envelope = soapEnvelope(&body);
  CgXmlNode* fault = body->addChild("s:Fault");
  fault->addChild("faultcode", "s:Client");
  fault->addChild("faultstring", "UPnPError");
  CgXmlNode* detail = fault->addChild("detail");
  CgXmlNode* error = detail->addChild("UPnPError");
  error->setAttribute("xmlns", kUpnpControlNamespace);
  error->addChild("errorCode", std::to_string(code));
  error->addChild("errorDescription", description);
  CgHttpResponse response;
  response.statusCode = 500;
  response.setBody(soapSerialize(*envelope), kSoapContentType);
  return response;
}

bool soapReadFault(const CgXmlNode& envelope, int& code, std::string& description) {
  CgXmlNode* fault = soapResponseBodyElement(envelope);
  // A missing element at any step ends in false, and code and description are then left untouched.
  CgXmlNode* detail = fault ? fault->childByLocalName("detail") : nullptr;
  CgXmlNode* error = detail ? detail->childByLocalName("UPnPError") : nullptr;
  CgXmlNode* codeNode = error ? error->childByLocalName("errorCode") : nullptr;
  if (!codeNode) return false;
  code = static_cast<int>(parseDecimal(codeNode->value));
  CgXmlNode* text = error->childByLocalName("errorDescription");
  // A fault with no errorDescription gives an empty description.
  description = text ? text->value : std::string();
  return true;
}

CgHttpResponse soapPost(CgHttpRequest& request, const std::string& host, int port,
                        std::unique_ptr<CgXmlNode>& envelope) {
  CgHttpResponse response = postHttpRequest(request, host, port);
  // The retry changes the caller's request itself, so its method and headers stay changed after
  // the call.
  if (response.statusCode == 405) {
    request.method = "M-POST";
    request.headers.add("MAN", "\"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01");
    request.headers.rename("SOAPACTION", "01-SOAPACTION");
    response = postHttpRequest(request, host, port);
  }
  // An empty reply body leaves the envelope null.
  envelope = response.body.empty() ? nullptr : parseXml(response.body);
  return response;
}

}  // namespace lumra::upnp
