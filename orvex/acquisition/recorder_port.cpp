/*
 * Builds the recorder port's parameter text and sends a command in one open, write and close. Both
 * steps map the setting through recorderPort, so a setting of 3 opens port 2 with the COM2 text.
 * Failure messages end with deviceHint's text.
 */
#include "recorder_port.h"

#include <cstdint>
#include <iostream>
#include <span>

#include "platform/serial_port.h"

namespace orvex {

std::string recorderPortParameters(int comPort) {
    return pc::portName(recorderPort(comPort)) + ":9600,N,8,1,BIN,RB" +
           std::to_string(kRecorderReceiveBuffer) + ",CD0,CS0,DS0,OP0";
}

// `port` goes into both names unmapped, so it must be recorderPort's result: a raw setting of 3
// would name --com3.
std::string deviceHint(const pc::Machine& m, int port) {
    const std::string option = "--com" + std::to_string(port);
    const std::string variable = "ORVEX_COM" + std::to_string(port);
    const std::string source = pc::serialDeviceSource(m, port);
    const std::string choose = "choose the recorder's device with " + option;
    if (source == variable)
        return "the device came from " + variable + "; " + choose + " or " + variable;
    if (source == "--simulated-recorder")
        return "the device is the recorder simulator of --simulated-recorder";
    if (source != option) return "the device is " + source + "; " + choose + " or " + variable;
    // Only a source equal to the option gets here, so the hint is the option alone.
    return choose;
}

void sendRecorderCommand(pc::Machine& m, int comPort, std::string_view bytes) {
    const int port = recorderPort(comPort);
    std::string error;
    if (!pc::openSerial(m, port, recorderPortParameters(comPort), error)) {
        std::cerr << "orvex: cannot open COM" << port << " for the recorder: " << error << " ("
                  << deviceHint(m, port) << ")\n";
        return;
    }
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!pc::serialWrite(m, port, data, error)) {
        std::cerr << "orvex: cannot write to COM" << port << ": " << error << " ("
                  << deviceHint(m, port) << ")\n";
    }
    // Also reached after a failed write, so a port once opened is closed either way.
    pc::closeSerial(m, port);
}

}  // namespace orvex
