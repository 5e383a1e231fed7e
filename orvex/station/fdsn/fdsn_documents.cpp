/*
 * Builds the texts by which the web services describe themselves: version, WADL, HTML index page
 * and the plain-text error body. One parameter list per service and method feeds both the WADL and
 * the index page, so a parameter added there shows up in both. The results depend only on the
 * arguments and on constant tables.
 */
#include "station/fdsn/fdsn_documents.h"

#include <utility>
#include <vector>

#include "station/common/utc_time.h"
#include "station/common/xml_text.h"

namespace orvex::station {

namespace {

// Holds bare pointers and owns nothing, so the texts have to outlive the entry; string literals
// do.
struct Param {
    const char* name;
    const char* type;
    // The index page escapes this text but the WADL takes it as it stands, so it has to be free of
    // < and &.
    const char* doc;
};

// Parameters common to all services. They head each list, and the order here is the order in which
// they are shown.
const std::vector<Param> kCodes = {
    {"network", "xs:string", "Network codes, comma list, ? and * wildcards (alias net)"},
    {"station", "xs:string", "Station codes (alias sta)"},
    {"location", "xs:string", "Location codes, -- for an empty code (alias loc)"},
    {"channel", "xs:string", "Channel codes (alias cha)"},
    {"starttime", "xs:dateTime", "Start of the window, UTC (alias start)"},
    {"endtime", "xs:dateTime", "End of the window, UTC (alias end)"},
    {"nodata", "xs:int", "Status when nothing matches: 204 (default) or 404"}};

// Starts from a copy of the common parameters and adds those of the service. Only the availability
// branch looks at the method, as the other services have a single one.
std::vector<Param> paramsOf(const std::string& service, const std::string& method) {
    std::vector<Param> out = kCodes;
    if (service == "dataselect") {
        out.push_back({"format", "xs:string", "miniseed (the only format)"});
        out.push_back({"quality", "xs:string", "D, R, Q, M or B: every record is of quality D"});
        out.push_back({"minimumlength", "xs:double",
                       "Only continuous runs of records lasting at least this long (s)"});
        out.push_back({"longestonly", "xs:boolean",
                       "Only the longest continuous run of records of each channel"});
    } else if (service == "station") {
        // The loop variable points at a literal, so the stored pointer stays valid after the
        // temporary list is gone.
        for (const char* name : {"startbefore", "startafter", "endbefore", "endafter"})
            out.push_back({name, "xs:dateTime", "Epoch filter"});
        for (const char* name : {"minlatitude", "maxlatitude", "minlongitude", "maxlongitude",
                                 "latitude", "longitude", "minradius", "maxradius"})
            out.push_back({name, "xs:double", "Geographic filter, degrees"});
        out.push_back({"level", "xs:string", "network, station (default), channel or response"});
        out.push_back({"format", "xs:string", "xml (StationXML 1.2, default) or text"});
        out.push_back({"includeavailability", "xs:boolean", "Add each channel's data extent"});
        out.push_back({"includerestricted", "xs:boolean", "Accepted; nothing is restricted"});
        out.push_back({"matchtimeseries", "xs:boolean", "Accepted; every channel has data"});
        out.push_back({"updatedafter", "xs:dateTime", "Accepted and not used"});
    } else {
        // Reached by any service name other than dataselect and station, not only by availability.
        out.push_back({"format", "xs:string", "text (default), geocsv, json or request"});
        out.push_back({"quality", "xs:string", "D, R, Q, M or *: every record is of quality D"});
        out.push_back({"limit", "xs:int", "At most this many rows"});
        out.push_back({"includerestricted", "xs:boolean", "Accepted; nothing is restricted"});
        // Spans are listed one by one only in a query, so joining across overlaps or gaps and
        // showing an update time per span are offered here. Ordering by span count is left to
        // extent, whose rows have differing counts.
        if (method == "query") {
            out.push_back({"orderby", "xs:string",
                           "nslc_time_quality_samplerate (default), latestupdate or "
                           "latestupdate_desc"});
            out.push_back({"merge", "xs:string",
                           "Comma list of samplerate, quality and overlap: spans joined across "
                           "them (and the column left out)"});
            out.push_back({"mergegaps", "xs:double", "Join spans whose gap is at most this (s)"});
            out.push_back({"show", "xs:string", "latestupdate: add each span's latest update"});
        } else {
            out.push_back({"orderby", "xs:string",
                           "nslc_time_quality_samplerate (default), latestupdate, "
                           "latestupdate_desc, timespancount or timespancount_desc"});
            out.push_back({"merge", "xs:string",
                           "Comma list of samplerate and quality: rows joined across them (and "
                           "the column left out)"});
        }
    }
    return out;
}

// Describes one method path for both GET and POST. GET lists the parameters, while POST takes a
// plain-text body and names none; a successful answer has the given media type in both.
std::string resource(const std::string& service, const std::string& method,
                     const std::string& mediaType) {
    std::string out = "    <resource path=\"" + method +
                      "\">\n      <method name=\"GET\">\n"
                      "        <request>\n";
    for (const Param& p : paramsOf(service, method))
        out += "          <param name=\"" + std::string(p.name) + "\" style=\"query\" type=\"" +
               p.type + "\"><doc>" + p.doc + "</doc></param>\n";
    out += "        </request>\n        <response status=\"200\"><representation mediaType=\"" +
           mediaType +
           "\"/></response>\n"
           "        <response status=\"204 400 404 413 503\"><representation "
           "mediaType=\"text/plain\"/></response>\n      </method>\n"
           "      <method name=\"POST\">\n        <request><representation "
           "mediaType=\"text/plain\"/></request>\n        <response status=\"200\">"
           "<representation mediaType=\"" +
           mediaType + "\"/></response>\n      </method>\n    </resource>\n";
    return out;
}

}  // namespace

// Here availability is the named case and any other name gets 1.1.0, whereas paramsOf and fdsnWadl
// treat availability as the remaining case. A new service has to be considered in all three.
std::string fdsnServiceVersion(const std::string& service) {
    return service == "availability" ? "1.0.0" : "1.1.0";
}

// The body of the version resource: the bare number and a line end.
std::string fdsnVersion(const std::string& service) {
    return fdsnServiceVersion(service) + "\n";
}

// The version and application.wadl resources are written for every service; the service's own
// methods follow them.
std::string fdsnWadl(const std::string& service) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<application xmlns=\"http://wadl.dev.java.net/2009/02\" "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
        "  <resources base=\"/fdsnws/" +
        service +
        "/1/\">\n"
        "    <resource path=\"version\"><method name=\"GET\"><response><representation "
        "mediaType=\"text/plain\"/></response></method></resource>\n"
        "    <resource path=\"application.wadl\"><method name=\"GET\"><response>"
        "<representation mediaType=\"application/xml\"/></response></method></resource>\n";
    if (service == "dataselect")
        out += resource(service, "query", "application/vnd.fdsn.mseed");
    else if (service == "station")
        out += resource(service, "query", "application/xml");
    else {
        // Availability has two methods, and both are declared with the media type of their default
        // format, text.
        out += resource(service, "extent", "text/plain");
        out += resource(service, "query", "text/plain");
    }
    out += "  </resources>\n</application>\n";
    return out;
}

std::string fdsnIndexPage(const std::string& service) {
    // This order sets both the summary line and the order of the tables below it.
    const std::vector<std::string> methods = service == "availability"
                                                 ? std::vector<std::string>{"extent", "query"}
                                                 : std::vector<std::string>{"query"};
    std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>fdsnws-" +
                      service + "</title></head><body><h1>fdsnws-" + service + " " +
                      fdsnServiceVersion(service) + "</h1><p>Methods: ";
    // A comma after each name is right even for the last, since version always follows: extent,
    // query, version, application.wadl.
    for (const std::string& method : methods) out += method + ", ";
    out += "version, <a href=\"application.wadl\">application.wadl</a>.</p>\n";
    for (const std::string& method : methods) {
        out += "<h2>" + method + "</h2>\n<table>\n";
        // Only the description is escaped; names and types go in as written in the tables.
        for (const Param& p : paramsOf(service, method))
            out += "<tr><td><code>" + std::string(p.name) + "</code></td><td>" + p.type +
                   "</td><td>" + xmlEscape(p.doc) + "</td></tr>\n";
        out += "</table>\n";
    }
    out += "</body></html>\n";
    return out;
}

// Sections are parted by blank lines, and the first line reads like Error 413: followed by the
// reason. The version comes from the same function as the version resource, so the two agree. The
// facts are inserted without escaping, which suits a plain-text body but not an HTML one.
std::string fdsnErrorText(const FdsnErrorFacts& facts) {
    return "Error " + std::to_string(facts.status) + ": " + facts.reason + "\n\n" + facts.message +
           "\n\nUsage details are available from " + facts.usageUri + "\n\nRequest:\n" +
           facts.requestUrl + "\n\nRequest Submitted:\n" + isoTime(facts.submittedMicros) +
           "\n\nService version:\n" + fdsnServiceVersion(facts.service) + "\n";
}

}  // namespace orvex::station
