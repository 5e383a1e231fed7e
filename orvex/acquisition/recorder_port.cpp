/*
 * Builds the recorder port's parameter text and sends commands over a connection opened for that
 * one write. Failures go to standard error and are not returned to the caller.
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

void sendRecorderCommand(pc::Machine& m, int comPort, std::string_view bytes) {
    const int port = recorderPort(comPort);
    std::string error;
    if (!pc::openSerial(m, port, recorderPortParameters(comPort), error)) {
        std::cerr << "orvex: cannot open COM" << port << " for the recorder: " << error << "\n";
        return;
    }
    // A view of the caller's bytes, not a copy.
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!pc::serialWrite(m, port, data, error))
        std::cerr << "orvex: cannot write to COM" << port << ": " << error << "\n";
    // Reached after a failed write too, so the port is not left open.
    pc::closeSerial(m, port);
}

}  // namespace orvex
