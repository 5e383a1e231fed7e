// The station service's answers: the one station this program runs, its channels as the
// archive and the ring know them (sample rate and start from the data), in the FDSN text
// format or StationXML 1.2. Samples are counts; a response is given only with a sensitivity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/archive/sds_reader.h"
#include "station/fdsn/fdsn_request.h"

namespace orvex::station {

struct StationMetadata {
    std::string network = "XX";
    std::string station = "ORVX";
    double latitude = 0, longitude = 0, elevation = 0;  // degrees, degrees, metres
    std::string siteName;                               // empty: the station code
    // Counts per metre per second at `sensitivityFrequency` Hz; none: no response.
    std::optional<double> sensitivity;
    double sensitivityFrequency = 1.0;
    std::string source = "ORVEX";  // who made the document
};

// Parses "LAT,LON,ELEV" (--coordinates) and "VALUE[,FREQ]" (--sensitivity); an empty string
// on success, else the message for the user.
std::string parseCoordinates(const std::string& text, StationMetadata& meta);
std::string parseSensitivity(const std::string& text, StationMetadata& meta);

struct StationAnswer {
    bool empty = true;  // nothing matched: the nodata status applies
    std::string contentType;
    std::string body;
};

// `nowMicros` stamps the document's creation time.
StationAnswer answerStation(const StationRequest& request, const StationMetadata& meta,
                            const std::vector<ChannelExtent>& channels, int64_t nowMicros);

}  // namespace orvex::station
