// The recorder's serial port: its parameter text and the commands sent outside the live trace.
#pragma once

#include <string>
#include <string_view>

#include "platform/machine.h"

namespace orvex {

// Carriage return, "RT", carriage return: sent once when the program starts.
inline constexpr std::string_view kRecorderStartCommand = "\rRT\r";
// Sent at every orderly exit.
inline constexpr std::string_view kRecorderExitCommand = "X";

// Bytes the recorder's port buffers between two reads ("RB" of its parameter text); the live
// trace reads no more per update than this holds.
inline constexpr long kRecorderReceiveBuffer = 19200;

// The platform's port of the comPort setting: 1 for COM1, 2 for any other value.
inline constexpr int recorderPort(int comPort) {
    return comPort == 1 ? 1 : 2;
}

// "COM1:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0" for port 1, the COM2 text for any other.
std::string recorderPortParameters(int comPort);

// Where the device of `port` (1 or 2) came from, for the end of a message about it: "choose
// the recorder's device with --com1", or what chose it and how to choose another.
std::string deviceHint(const pc::Machine& m, int port);

// Opens the port (1 = COM1, otherwise COM2) for just this write, sends the bytes through its
// buffered output and closes it. A port that cannot be opened or written is reported on
// standard error with the device's hint (the platform logs "serial error"); the caller carries
// on as if the bytes had been sent.
void sendRecorderCommand(pc::Machine& m, int comPort, std::string_view bytes);

}  // namespace orvex
