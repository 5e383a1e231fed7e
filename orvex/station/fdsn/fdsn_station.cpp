/*
 * Answers a station request with a text table or a StationXML document, built from one station's
 * metadata and the extents of its channels. The two parse functions fill that metadata from user
 * text and leave it untouched on error. answerStation first tests the station's place, then
 * gathers pointers to the channels that pass the code and epoch tests, and returns an empty answer
 * if nothing is left. Both formats are then written from that one selection, down to the level
 * asked for, and its earliest start serves as the start of network and station alike.
 */
#include "station/fdsn/fdsn_station.h"

#include <charconv>
#include <cstdio>

#include "station/common/utc_time.h"
#include "station/common/xml_text.h"
#include "station/fdsn/fdsn_dataselect.h"

namespace orvex::station {

namespace {

// The whole text must be one finite number once the outer spaces are gone. from_chars stops at the
// first character it cannot use, so "1.5x" ends short of the end and gives none, as do an empty
// text, "inf" and a leading plus sign.
std::optional<double> number(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The parts are views into `text`, which must outlive them. There is always at least one: an empty
// text gives one empty part, and "5," gives "5" and an empty one, so a stray comma shows up in the
// count.
std::vector<std::string_view> splitComma(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (true) {
        const size_t comma = text.find(',', pos);
        out.push_back(text.substr(pos, comma == text.npos ? text.npos : comma - pos));
        if (comma == text.npos) break;
        pos = comma + 1;
    }
    return out;
}

// Six significant digits without trailing zeros: 100.0 gives "100" and 0.00001 gives "1e-05".
std::string fmt(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", value);
    return buf;
}

// Text fields are separated by '|': a site name cannot carry one.
std::string textField(const std::string& text) {
    std::string out;
    // A line break would end the table row early, so it becomes a space as well.
    for (char c : text) out += (c == '|' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// Orientation of the usual component letters: Z up, N north, E east.
void orientation(const std::string& channel, double& azimuth, double& dip) {
    // An empty code is treated as Z. Z gives azimuth 0 and dip -90 (dip counts downward from the
    // horizontal, so this is up), E gives 90 and 0, and letters not named here fall through to 0
    // and 0, which is north.
    const char c = channel.empty() ? 'Z' : channel.back();
    azimuth = c == 'E' || c == '2' ? 90 : 0;
    dip = c == 'Z' || c == '3' ? -90 : 0;
}

// Haversine formula, with arguments and result in degrees. From 0,0 to 0,90: b is sin 45, h is
// 0.5, the arcsine of its root is 45 degrees, doubled to 90. Longitudes either side of the date
// line need no special case, since b is squared and a difference of 340 gives the same b * b as
// 20.
double greatCircleDegrees(double lat1, double lon1, double lat2, double lon2) {
    constexpr double rad = M_PI / 180;
    const double a = std::sin((lat2 - lat1) * rad / 2), b = std::sin((lon2 - lon1) * rad / 2);
    const double h = a * a + std::cos(lat1 * rad) * std::cos(lat2 * rad) * b * b;
    // Rounding can lift h just above 1 for points on opposite sides of the globe, and asin would
    // then return NaN.
    return 2 * std::asin(std::sqrt(std::min(1.0, h))) / rad;
}

// A box whose western edge lies east of its eastern one (minlongitude 170, maxlongitude -170)
// crosses the date line: it holds the longitudes from the western edge to 180 and from -180 to
// the eastern edge.
bool longitudeSelected(const StationRequest& r, double longitude) {
    if (r.minLongitude && r.maxLongitude && *r.minLongitude > *r.maxLongitude)
        return longitude >= *r.minLongitude || longitude <= *r.maxLongitude;
    if (r.minLongitude && longitude < *r.minLongitude) return false;
    if (r.maxLongitude && longitude > *r.maxLongitude) return false;
    return true;
}

// Each limit is optional and inclusive: a station exactly on an edge or at exactly the radius
// stays in. The radius limits count only when both coordinates of the centre are given.
bool stationPlaceSelected(const StationRequest& r, const StationMetadata& m) {
    if (r.minLatitude && m.latitude < *r.minLatitude) return false;
    if (r.maxLatitude && m.latitude > *r.maxLatitude) return false;
    if (!longitudeSelected(r, m.longitude)) return false;
    if (r.latitude && r.longitude) {
        const double d = greatCircleDegrees(*r.latitude, *r.longitude, m.latitude, m.longitude);
        if (r.minRadius && d < *r.minRadius) return false;
        if (r.maxRadius && d > *r.maxRadius) return false;
    }
    return true;
}

// A channel's epoch starts with its first sample and is still open.
bool epochSelected(const StationRequest& r, const StreamSelection& line, int64_t start) {
    // Only the line's end is compared, because an epoch that is still open reaches past any start
    // a line could give.
    if (line.endMicros && start > *line.endMicros) return false;
    // These two are strict: an epoch starting exactly at the given time is refused by both.
    if (r.startBefore && !(start < *r.startBefore)) return false;
    if (r.startAfter && !(start > *r.startAfter)) return false;
    if (r.endBefore) return false;  // an open epoch never ends before anything
    return true;
}

bool codesOfStationSelected(const StreamSelection& line, const StationMetadata& m) {
    return matchAnyCode(line.networks, m.network) && matchAnyCode(line.stations, m.station);
}

// Units in the SI spelling StationXML asks for: ground velocity in, counts out.
constexpr const char* kInputUnits = "m/s";
constexpr const char* kOutputUnits = "count";

std::string unitsXml(const char* element, const char* name, const char* description,
                     const std::string& indent) {
    // The pieces go in unescaped, so callers must pass fixed text free of XML special characters.
    // `indent` sets the depth, as the same element appears at two depths in the response.
    return indent + "<" + element + ">\n" + indent + "  <Name>" + name + "</Name>\n" + indent +
           "  <Description>" + description + "</Description>\n" + indent + "</" + element + ">\n";
}

// All that is known of the instrument is its sensitivity: the response is that and one stage
// holding it, StationXML's analog gain-only stage (poles and zeros with none of either, flat at
// every frequency) whose gain is the sensitivity, so that tools that walk the stages (removing
// the response, not only the sensitivity) find the same figure as those that read the
// sensitivity.
std::string responseXml(double sensitivity, double frequency) {
    const std::string in = "Velocity in metres per second", out = "Digital counts";
    std::string xml = "        <Response>\n          <InstrumentSensitivity>\n";
    xml += "            <Value>" + fmt(sensitivity) + "</Value>\n";
    xml += "            <Frequency>" + fmt(frequency) + "</Frequency>\n";
    xml += unitsXml("InputUnits", kInputUnits, in.c_str(), "            ");
    xml += unitsXml("OutputUnits", kOutputUnits, out.c_str(), "            ");
    xml += "          </InstrumentSensitivity>\n";
    xml += "          <Stage number=\"1\">\n            <PolesZeros>\n";
    xml += unitsXml("InputUnits", kInputUnits, in.c_str(), "              ");
    xml += unitsXml("OutputUnits", kOutputUnits, out.c_str(), "              ");
    xml +=
        "              <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>\n";
    // With no poles or zeros the transfer function is 1 at every frequency, so a factor of 1
    // leaves the stage gain as the only scale.
    xml += "              <NormalizationFactor>1</NormalizationFactor>\n";
    xml += "              <NormalizationFrequency>0</NormalizationFrequency>\n";
    xml += "            </PolesZeros>\n            <StageGain>\n";
    xml += "              <Value>" + fmt(sensitivity) + "</Value>\n";
    xml += "              <Frequency>" + fmt(frequency) + "</Frequency>\n";
    xml += "            </StageGain>\n          </Stage>\n        </Response>\n";
    return xml;
}

}  // namespace

std::string parseCoordinates(const std::string& text, StationMetadata& meta) {
    const auto parts = splitComma(text);
    std::optional<double> lat, lon, elev;
    // With any other number of parts the three values stay unset and the check below refuses the
    // text.
    if (parts.size() == 3) {
        lat = number(parts[0]);
        lon = number(parts[1]);
        elev = number(parts[2]);
    }
    // The presence tests come first because the range tests dereference the values. The limits
    // themselves are accepted, so 90 is a valid latitude and 90.1 is not.
    if (!lat || !lon || !elev || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180 ||
        *elev < -12000 || *elev > 9000)
        return "Bad coordinates '" + text +
               "': expected LAT,LON,ELEV (degrees -90..90, -180..180, metres)";
    meta.latitude = *lat;
    meta.longitude = *lon;
    meta.elevation = *elev;
    return {};
}

std::string parseSensitivity(const std::string& text, StationMetadata& meta) {
    const auto parts = splitComma(text);
    std::optional<double> value = parts.empty() ? std::nullopt : number(parts[0]);
    // "4e8" alone means that figure at 1 Hz. "4e8," has an empty second part, which replaces the
    // default with no value and is refused.
    std::optional<double> frequency = 1.0;
    if (parts.size() == 2) frequency = number(parts[1]);
    if (parts.size() > 2 || !value || *value <= 0 || !frequency || *frequency <= 0)
        return "Bad sensitivity '" + text +
               "': expected COUNTS_PER_M_PER_S[,FREQUENCY_HZ], both positive";
    meta.sensitivity = *value;
    meta.sensitivityFrequency = *frequency;
    return {};
}

StationAnswer answerStation(const StationRequest& request, const StationMetadata& meta,
                            const std::vector<ChannelExtent>& channels, int64_t nowMicros) {
    StationAnswer answer;
    // These point into `channels`, so they hold only while the caller's vector is alive and
    // unchanged.
    std::vector<const ChannelExtent*> selected;
    bool stationSelected = false;
    if (stationPlaceSelected(request, meta)) {
        for (const ChannelExtent& ch : channels) {
            // The extents may include streams of other stations, for which the coordinates and
            // sensitivity in `meta` would be wrong.
            if (ch.id.network != meta.network || ch.id.station != meta.station) continue;
            for (const StreamSelection& line : request.lines)
                if (streamSelected(line, ch.id.network, ch.id.station, ch.id.location,
                                   ch.id.channel) &&
                    epochSelected(request, line, ch.startMicros)) {
                    selected.push_back(&ch);
                    // One matching line is enough: going on would list a channel twice when two
                    // lines both select it.
                    break;
                }
        }
        // Before any data the station is still listed by its codes, unless channels were asked
        // for.
        if (selected.empty() && request.level != StationLevel::Channel &&
            request.level != StationLevel::Response) {
            // An empty selection has two causes. If the station has channels, they all failed the
            // request and the station must stay out; only with none at all is it judged by its
            // codes.
            bool anyChannelOfStation = false;
            for (const ChannelExtent& ch : channels)
                anyChannelOfStation |=
                    ch.id.network == meta.network && ch.id.station == meta.station;
            // A line that names a location or channel asks for something that does not exist yet,
            // and endBefore rules out a station still open.
            if (!anyChannelOfStation)
                for (const StreamSelection& line : request.lines)
                    stationSelected |= codesOfStationSelected(line, meta) &&
                                       line.locations.empty() && line.channels.empty() &&
                                       !request.endBefore;
        }
        stationSelected |= !selected.empty();
    }
    const bool channelLevel =
        request.level == StationLevel::Channel || request.level == StationLevel::Response;
    if (!stationSelected || (channelLevel && selected.empty())) return answer;
    // Until here the answer is the default one, with `empty` set and neither content type nor
    // body.
    answer.empty = false;

    // Stays unset for a station listed before any data; the start time is then left blank in the
    // text and its attribute omitted from the XML.
    std::optional<int64_t> start;
    for (const ChannelExtent* ch : selected)
        start = start ? std::min(*start, ch->startMicros) : ch->startMicros;
    const std::string site = meta.siteName.empty() ? meta.station : meta.siteName;
    // Counts every channel of the station whatever the request selected: with three channels and a
    // request matching one, the XML reports a total of 3 and 1 selected.
    const int totalChannels = static_cast<int>(
        std::count_if(channels.begin(), channels.end(), [&](const ChannelExtent& c) {
            return c.id.network == meta.network && c.id.station == meta.station;
        }));

    std::string& out = answer.body;
    if (request.format == StationFormat::Text) {
        answer.contentType = "text/plain; charset=utf-8";
        const std::string startText = start ? isoTimeNoZone(*start) : "";
        if (request.level == StationLevel::Network) {
            // The station knows nothing of its network but the code: no description, as in
            // the StationXML.
            out += "#Network|Description|StartTime|EndTime|TotalStations\n";
            out += meta.network + "||" + startText + "||1\n";
        } else if (request.level == StationLevel::Station) {
            out += "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n";
            // The row ends in a separator with nothing after it, because EndTime is blank for a
            // station still open.
            out += meta.network + "|" + meta.station + "|" + fmt(meta.latitude) + "|" +
                   fmt(meta.longitude) + "|" + fmt(meta.elevation) + "|" + textField(site) + "|" +
                   startText + "|\n";
        } else {
            out +=
                "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|"
                "Dip|SensorDescription|Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|"
                "EndTime\n";
            for (const ChannelExtent* ch : selected) {
                double azimuth = 0, dip = 0;
                orientation(ch->id.channel, azimuth, dip);
                // Depth is fixed at 0, and the two separators at the end leave SensorDescription
                // blank.
                out += ch->id.network + "|" + ch->id.station + "|" + ch->id.location + "|" +
                       ch->id.channel + "|" + fmt(meta.latitude) + "|" + fmt(meta.longitude) + "|" +
                       fmt(meta.elevation) + "|0|" + fmt(azimuth) + "|" + fmt(dip) + "||";
                // Both branches write three separators, so SampleRate stays in its column when
                // there is no sensitivity.
                if (meta.sensitivity)
                    out += fmt(*meta.sensitivity) + "|" + fmt(meta.sensitivityFrequency) + "|" +
                           kInputUnits + "|";
                else
                    out += "|||";
                out += fmt(nominalSampleRate(ch->sampleRate)) + "|" +
                       isoTimeNoZone(ch->startMicros) + "|\n";
            }
        }
        return answer;
    }

    answer.contentType = "application/xml";
    const std::string startAttr = start ? " startDate=\"" + isoTime(*start) + "\"" : "";
    // StationXML fixes the order of child elements, so the pieces below cannot be swapped freely:
    // DataAvailability, for instance, has to come before the channel's Latitude.
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n";
    out += "  <Source>" + xmlEscape(meta.source) + "</Source>\n";
    out += "  <Module>ORVEX station</Module>\n";
    out += "  <Created>" + isoTime(nowMicros) + "</Created>\n";
    out += "  <Network code=\"" + xmlEscape(meta.network) + "\"" + startAttr + ">\n";
    // The network level closes the document here, with the count of stations but no Station
    // element.
    if (request.level == StationLevel::Network) {
        out += "    <TotalNumberStations>1</TotalNumberStations>\n";
        out += "  </Network>\n</FDSNStationXML>\n";
        return answer;
    }
    out += "    <TotalNumberStations>1</TotalNumberStations>\n";
    out += "    <SelectedNumberStations>1</SelectedNumberStations>\n";
    out += "    <Station code=\"" + xmlEscape(meta.station) + "\"" + startAttr + ">\n";
    out += "      <Latitude>" + fmt(meta.latitude) + "</Latitude>\n";
    out += "      <Longitude>" + fmt(meta.longitude) + "</Longitude>\n";
    out += "      <Elevation>" + fmt(meta.elevation) + "</Elevation>\n";
    out += "      <Site>\n        <Name>" + xmlEscape(site) + "</Name>\n      </Site>\n";
    out +=
        "      <TotalNumberChannels>" + std::to_string(totalChannels) + "</TotalNumberChannels>\n";
    // This is 0 for a station listed by its codes before any data.
    out += "      <SelectedNumberChannels>" + std::to_string(selected.size()) +
           "</SelectedNumberChannels>\n";
    // At station level the two counts above are all that is said of the channels.
    if (channelLevel) {
        for (const ChannelExtent* ch : selected) {
            double azimuth = 0, dip = 0;
            orientation(ch->id.channel, azimuth, dip);
            // The channel has a start date but no end date, as its epoch is still open; the time
            // of its last sample appears only in the availability extent below.
            out += "      <Channel code=\"" + xmlEscape(ch->id.channel) + "\" locationCode=\"" +
                   xmlEscape(ch->id.location) + "\" startDate=\"" + isoTime(ch->startMicros) +
                   "\">\n";
            if (request.includeAvailability)
                out += "        <DataAvailability>\n          <Extent start=\"" +
                       isoTime(ch->startMicros) + "\" end=\"" + isoTime(ch->endMicros) +
                       "\"/>\n        </DataAvailability>\n";
            // A channel has no place of its own in the metadata, so it repeats the station's
            // coordinates, at depth 0.
            out += "        <Latitude>" + fmt(meta.latitude) + "</Latitude>\n";
            out += "        <Longitude>" + fmt(meta.longitude) + "</Longitude>\n";
            out += "        <Elevation>" + fmt(meta.elevation) + "</Elevation>\n";
            out += "        <Depth>0</Depth>\n";
            out += "        <Azimuth>" + fmt(azimuth) + "</Azimuth>\n";
            out += "        <Dip>" + fmt(dip) + "</Dip>\n";
            out +=
                "        <SampleRate>" + fmt(nominalSampleRate(ch->sampleRate)) + "</SampleRate>\n";
            if (meta.sensitivity) out += responseXml(*meta.sensitivity, meta.sensitivityFrequency);
            out += "      </Channel>\n";
        }
    }
    out += "    </Station>\n  </Network>\n</FDSNStationXML>\n";
    return answer;
}

}  // namespace orvex::station
