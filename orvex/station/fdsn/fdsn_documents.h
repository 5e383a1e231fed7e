// The fixed documents of the web services: version strings, WADL descriptions and the short
// pages at each service's root.
#pragma once

#include <cstdint>
#include <string>

namespace orvex::station {

// `service` is "dataselect", "station" or "availability".

// The version each service implements: "1.1.0", availability "1.0.0".
std::string fdsnServiceVersion(const std::string& service);
// The version document: the version and a line end.
std::string fdsnVersion(const std::string& service);
std::string fdsnWadl(const std::string& service);
// The service's root page: its methods and every parameter the query takes, the usage the
// error documents point to.
std::string fdsnIndexPage(const std::string& service);

// The plain-text error document of the services:
//   Error <status>: <reason>, the message, "Usage details are available from <usageUri>",
//   "Request:" and the URL as submitted, "Request Submitted:" and when, "Service version:".
struct FdsnErrorFacts {
    int status = 400;
    std::string reason;      // "Bad Request"
    std::string message;     // what was wrong
    std::string service;     // whose version is given
    std::string usageUri;    // the service's root page
    std::string requestUrl;  // the URL the client asked for
    int64_t submittedMicros = 0;
};
std::string fdsnErrorText(const FdsnErrorFacts& facts);

}  // namespace orvex::station
