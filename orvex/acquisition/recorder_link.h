// The open connection to the recorder while the live trace runs: the port, the direct sending
// of single command bytes, the sample words of the stream, and the two waits that find the
// word boundary after a channel digit and wait for one update block.
//
// The link sits on the emulated PC's serial port and never touches a descriptor itself. A
// device error (the port does not open, the line hangs up or fails, the receive buffer
// overflows, a byte cannot be sent) is kept in `error`; from then on the link is unusable and
// the caller ends the live trace through its error recovery.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace orvex {

inline constexpr double kSettleSeconds = 0.1;  // after a channel digit; also the pause length
inline constexpr double kAnswerSeconds = 5.0;  // first byte after a channel digit
inline constexpr double kBlockSeconds = 30.0;  // one update block
// A stream that never pauses for the settle time is given up after this long.
inline constexpr double kPauseSearchSeconds = 5.0;

struct RecorderLink {
    pc::Machine* machine = nullptr;
    int comPort = 1;  // the setting: 1 = COM1, anything else COM2
    int port = 0;     // the platform's port number while open, 0 when closed
    std::string error;
};

// Opens COM1 (comPort 1) or COM2 (any other value) with the recorder's parameter text.
// False, with `error` set, when the device cannot be opened or is a FIFO (a FIFO gives back
// what is written into it, so the stream would hold the commands sent).
bool open(RecorderLink& link, pc::Machine& m, int comPort);
void close(RecorderLink& link);
bool isOpen(const RecorderLink& link);
// The byte goes out at once, ahead of anything queued. False on a device error.
bool sendDirect(RecorderLink& link, uint8_t byte);
// Received bytes not yet read; 0 (with `error` set) once the device has failed.
int bytesWaiting(RecorderLink& link);
// Drops exactly the bytes counted by bytesWaiting at this moment.
void discardWaiting(RecorderLink& link);
// Two bytes, low byte first, as a signed word. Only called with two bytes waiting.
int16_t readSampleWord(RecorderLink& link);

enum class SelectResult { Ready, NotResponding, Cancelled, DeviceError };

// Sends the channel digit and finds the word boundary at the next pause of the stream.
// Esc pressed during its waits gives Cancelled; other keys pressed meanwhile are dropped.
SelectResult selectChannel(RecorderLink& link, int channel);

enum class BlockResult { Ready, TimedOut, DeviceError };

// Waits until `byteCount` bytes are waiting, for at most the block time. Keys pressed
// meanwhile stay in the keyboard buffer. After the line hung up or failed, Ready while a whole
// block received before is still waiting (readSampleWord takes it), then DeviceError.
BlockResult awaitBlock(RecorderLink& link, int byteCount);

// Takes what the line brought; false, with `error` set, once the line has hung up or failed
// (for the trace's prompts, which must notice a hang-up at once). A full receive buffer is
// not the line's fault: the next block's wait reports it.
bool lineSound(RecorderLink& link);

}  // namespace orvex
